#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures the source tree as a packager or a developer would, one case a row, each in a fresh
# build folder, and checks what the configure made of it: the build type, the flags passed in, the
# test switch, cross builds, where things are installed, and the message of a missing dependency.
# Nothing is compiled but CMake's own probes.
#
# configure-test.sh <source dir> <c++ compiler> <cmake generator> <make program>
set -euo pipefail

source=$1 cxx=$2 generator=$3 make_program=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/palavox-configure.XXXXXX")
trap 'wait; rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }

# start <case> <expect: ok|fail> [cmake arguments...]: configures into $work/<case> in the
# background (the cases are independent, and a configure mostly waits for the compiler's probes).
declare -A expected=() pids=()
start() {
  local name=$1 expect=$2
  shift 2
  expected[$name]=$expect
  cmake -S "$source" -B "$work/$name" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_CXX_COMPILER="$cxx" "$@" >"$work/$name.log" 2>&1 &
  pids[$name]=$!
}
# check <case>: true when the case's configure ended as expected; sets $build and $log.
check() {
  case=$1
  build=$work/$case
  log=$work/$case.log
  local status=0
  wait "${pids[$case]}" || status=$?
  if [ "${expected[$case]}" = ok ] && [ "$status" -ne 0 ]; then fail "configure failed:"; cat "$log" >&2; return 1; fi
  if [ "${expected[$case]}" = fail ] && [ "$status" -eq 0 ]; then fail "configure succeeded"; return 1; fi
  return 0
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
expect_cached() { [ "$(cached "$1")" = "$2" ] || fail "$1 is '$(cached "$1")', expected '$2'"; }
# The compile line of palavox's entry point, and of one test program's source.
program_line() { grep -F '"command"' "$build/compile_commands.json" | grep -F 'palavox-cli/main.cpp' | head -n 1; }
test_line() { grep -F '"command"' "$build/compile_commands.json" | grep -F 'tests/palavox-cli/StatusCommandTests.cpp' | head -n 1; }
has() { grep -Fq -- "$2" <<<"$1" || fail "'$2' missing from: $1"; }
lacks() { ! grep -Fq -- "$2" <<<"$1" || fail "'$2' present in: $1"; }

start PlainConfigure ok
start DeveloperSettings ok -DPALAVOX_WERROR=ON -DPALAVOX_STANDIN_INSTALL_DIR=libexec/palavox \
  -DCMAKE_INSTALL_DOCDIR=share/doc/palavox-cli
start PackagerFlagsStand ok -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-g -O2 -fstack-protector-strong" \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -fno-plt"
start PackagerReleaseFlagsStand ok "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -fno-plt" -DBUILD_TESTING=OFF
start DebugTestsKeepDebugInformation ok -DCMAKE_BUILD_TYPE=Debug
start CrossBuildWithoutEmulator ok -DCMAKE_SYSTEM_NAME=Linux
start CrossBuildWithEmulator ok -DCMAKE_SYSTEM_NAME=Linux "-DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/env;-u;PALAVOX_NONE"
start StandinFolderMustBeRelative fail -DPALAVOX_STANDIN_INSTALL_DIR=/usr/libexec/palavox
start MissingDependencyStopsTheConfigure fail -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
start MissingTestDependencyStopsTheConfigure fail -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
start MissingAsioStopsTheConfigure fail -DCMAKE_DISABLE_FIND_PACKAGE_Asio=ON

if check PlainConfigure; then
  expect_cached CMAKE_BUILD_TYPE Release
  expect_cached CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG"
  expect_cached PALAVOX_WERROR OFF
  expect_cached BUILD_TESTING ON
  expect_cached PALAVOX_STANDIN_INSTALL_DIR bin
  lacks "$(program_line)" -Werror
  has "$(program_line)" "-O2 -DNDEBUG"
  # Test code of a Release build is compiled for build speed.
  has "$(test_line)" "-O1 -g0"
  grep -q 'add_test' "$build/tests/palavox-cli/CTestTestfile.cmake" || fail "no tests"
  grep -Fq '/share/doc/palavox" TYPE FILE FILES "'"$source"'/LICENSE"' "$build/cmake_install.cmake" ||
    fail "LICENSE is not installed to share/doc/palavox"
  grep -Fq 'inline constexpr std::string_view standInFolderFromPalavox = "";' \
    "$build/generated/PalavoxInstallLayout.h" || fail "stand-in not beside palavox"
  grep -q 'CompletionScript\.cmake' "$build/build.ninja" || fail "no completion scripts"
fi

if check DeveloperSettings; then
  # PALAVOX_WERROR is for g++, whose warnings the tree is kept free of; another compiler's own set
  # stays warnings.
  if grep -Fqx 'set(CMAKE_CXX_COMPILER_ID "GNU")' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake; then
    has "$(program_line)" -Werror
  else
    lacks "$(program_line)" -Werror
  fi
  grep -Fq 'inline constexpr std::string_view standInFolderFromPalavox = "../libexec/palavox";' \
    "$build/generated/PalavoxInstallLayout.h" || fail "palavox does not look in ../libexec/palavox"
  grep -Fq '/libexec/palavox" TYPE EXECUTABLE FILES "'"$build"'/libexec/palavox/palavox-standin"' \
    "$build/Sources/palavox-standin/cmake_install.cmake" ||
    fail "palavox-standin is not built and installed in libexec/palavox"
  grep -Fq 'starts it from \fI../libexec/palavox\fR relative to the folder of palavox' "$build/man/palavox-standin.1" ||
    fail "palavox-standin(1) does not say where palavox looks for it"
  grep -Fq '/share/doc/palavox-cli" TYPE FILE FILES "'"$source"'/LICENSE"' "$build/cmake_install.cmake" ||
    fail "CMAKE_INSTALL_DOCDIR is not honoured"
fi

if check PackagerFlagsStand; then
  expect_cached CMAKE_BUILD_TYPE None
  expect_cached CMAKE_CXX_FLAGS "-g -O2 -fstack-protector-strong"
  expect_cached CMAKE_CXX_FLAGS_RELEASE "-O3 -fno-plt"
  has "$(program_line)" "-g -O2 -fstack-protector-strong"
  lacks "$(program_line)" -DNDEBUG
  # The packager's flags hold for the tests too.
  has "$(test_line)" "-g -O2 -fstack-protector-strong"
  lacks "$(test_line)" -g0
fi

if check PackagerReleaseFlagsStand; then
  expect_cached CMAKE_BUILD_TYPE Release
  has "$(program_line)" "-O3 -fno-plt"
  lacks "$(program_line)" "-O2 -DNDEBUG"
  ! grep -rq 'add_test' "$build" --include=CTestTestfile.cmake || fail "tests are configured"
  ! grep -q 'StatusCommandTests' "$build/build.ninja" || fail "test programs are built"
fi

if check DebugTestsKeepDebugInformation; then
  has "$(test_line)" " -g "
  lacks "$(test_line)" -g0
  lacks "$(test_line)" -O1
fi

if check CrossBuildWithoutEmulator; then
  grep -q 'Completion scripts and palavox(1) left out' "$log" || fail "no message about the completion scripts and the manual page"
  ! grep -q 'CompletionScript\.cmake' "$build/build.ninja" || fail "the build still runs palavox"
  ! grep -q 'palavox\.bash' "$build/Sources/palavox-cli/cmake_install.cmake" || fail "completions still installed"
fi

if check CrossBuildWithEmulator; then
  grep -q -- '-DEMULATOR=/usr/bin/env;-u;PALAVOX_NONE' "$build/build.ninja" ||
    fail "the completion scripts are not written through the emulator"
fi

if check StandinFolderMustBeRelative; then
  grep -q 'must be relative to the install prefix' "$log" || fail "message: $(cat "$log")"
fi

if check MissingDependencyStopsTheConfigure; then
  grep -q 'benchmark was not found: install the Debian package libbenchmark-dev' "$log" &&
    grep -q -- '-DPALAVOX_BENCH=OFF' "$log" || fail "message: $(cat "$log")"
fi

if check MissingTestDependencyStopsTheConfigure; then
  grep -q 'GTest was not found' "$log" && grep -q -- '-DBUILD_TESTING=OFF' "$log" || fail "message: $(cat "$log")"
fi

if check MissingAsioStopsTheConfigure; then
  grep -q 'Asio was not found: install the Debian package libasio-dev' "$log" || fail "message: $(cat "$log")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every configure case checked"
