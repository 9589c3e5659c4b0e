# SPDX-License-Identifier: Apache-2.0
# Standalone Asio is header-only and ships neither a CMake package nor a pkg-config file, so its
# header stands for it: asio/awaitable.hpp, which an Asio too old for coroutines lacks.
# Sets Asio_FOUND and Asio_INCLUDE_DIR.
find_path(Asio_INCLUDE_DIR asio/awaitable.hpp)
mark_as_advanced(Asio_INCLUDE_DIR)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Asio REQUIRED_VARS Asio_INCLUDE_DIR)
