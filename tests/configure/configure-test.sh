#!/usr/bin/env bash
# Configures the source tree as a packager or a developer would, one case a row, each in a fresh
# build folder, and checks what the configure made of it: the build type, the flags passed in, the
# test switch, cross builds, where things are installed, and the message of a missing dependency.
# Nothing is compiled but CMake's own probes.
#
# configure-test.sh <source dir> <c++ compiler> <cmake generator> <make program>
set -euo pipefail

source=$1 cxx=$2 generator=$3 make_program=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/palavox-configure.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }

# configure <expect: ok|fail> [cmake arguments...]: configures into $build, output in $log.
configure() {
  local expect=$1
  shift
  build=$work/$case
  log=$work/$case.log
  local status=0
  cmake -S "$source" -B "$build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_CXX_COMPILER="$cxx" "$@" >"$log" 2>&1 || status=$?
  if [ "$expect" = ok ] && [ "$status" -ne 0 ]; then fail "configure failed:"; cat "$log" >&2; return 1; fi
  if [ "$expect" = fail ] && [ "$status" -eq 0 ]; then fail "configure succeeded"; return 1; fi
  return 0
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
expect_cached() { [ "$(cached "$1")" = "$2" ] || fail "$1 is '$(cached "$1")', expected '$2'"; }
# The compile line of palavox's entry point, and of one test program's source.
program_line() { grep -F '"command"' "$build/compile_commands.json" | grep -F 'palavox-cli/main.cpp' | head -n 1; }
test_line() { grep -F '"command"' "$build/compile_commands.json" | grep -F 'tests/palavox-cli/StatusCommandTests.cpp' | head -n 1; }
has() { grep -Fq -- "$2" <<<"$1" || fail "'$2' missing from: $1"; }
lacks() { ! grep -Fq -- "$2" <<<"$1" || fail "'$2' present in: $1"; }

case=PlainConfigure
if configure ok; then
  expect_cached CMAKE_BUILD_TYPE Release
  expect_cached CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG"
  expect_cached PALAVOX_WERROR OFF
  expect_cached BUILD_TESTING ON
  expect_cached PALAVOX_STANDIN_INSTALL_DIR bin
  lacks "$(program_line)" -Werror
  has "$(program_line)" "-O2 -DNDEBUG"
  grep -q 'add_test' "$build/tests/palavox-cli/CTestTestfile.cmake" || fail "no tests"
  grep -Fq '/share/doc/palavox" TYPE FILE FILES "'"$source"'/LICENSE"' "$build/cmake_install.cmake" ||
    fail "LICENSE is not installed to share/doc/palavox"
  grep -Fq 'inline constexpr std::string_view standInFolderFromPalavox = "";' \
    "$build/generated/PalavoxInstallLayout.h" || fail "stand-in not beside palavox"
  grep -q 'completion-script\|CompletionScript' "$build/build.ninja" || fail "no completion scripts"
fi

case=DeveloperWarningsAsErrors
if configure ok -DPALAVOX_WERROR=ON; then has "$(program_line)" -Werror; fi

case=PackagerFlagsStand
if configure ok -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-g -O2 -fstack-protector-strong" \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -fno-plt"; then
  expect_cached CMAKE_BUILD_TYPE None
  expect_cached CMAKE_CXX_FLAGS "-g -O2 -fstack-protector-strong"
  expect_cached CMAKE_CXX_FLAGS_RELEASE "-O3 -fno-plt"
  has "$(program_line)" "-g -O2 -fstack-protector-strong"
  lacks "$(program_line)" -DNDEBUG
  # The packager's flags hold for the tests too.
  has "$(test_line)" "-g -O2 -fstack-protector-strong"
  lacks "$(test_line)" -g0
fi

case=PackagerReleaseFlagsStand
if configure ok "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -fno-plt"; then
  expect_cached CMAKE_BUILD_TYPE Release
  has "$(program_line)" "-O3 -fno-plt"
  lacks "$(program_line)" "-O2 -DNDEBUG"
fi

case=DebugTestsKeepDebugInformation
if configure ok -DCMAKE_BUILD_TYPE=Debug; then
  has "$(test_line)" " -g "
  lacks "$(test_line)" -g0
  lacks "$(test_line)" -O1
fi

case=ReleaseTestsBuildFast
if configure ok; then has "$(test_line)" "-O1 -g0"; fi

case=TestsLeftOut
if configure ok -DBUILD_TESTING=OFF; then
  ! grep -rq 'add_test' "$build" --include=CTestTestfile.cmake || fail "tests are configured"
  ! grep -q 'StatusCommandTests' "$build/build.ninja" || fail "test programs are built"
fi

case=CrossBuildWithoutEmulator
if configure ok -DCMAKE_SYSTEM_NAME=Linux; then
  expect_cached CMAKE_CROSSCOMPILING_EMULATOR ""
  grep -q 'Completion scripts left out' "$log" || fail "no message about the completion scripts"
  ! grep -q 'CompletionScript' "$build/build.ninja" || fail "the build still runs palavox"
  ! grep -q 'palavox.bash' "$build/Sources/palavox-cli/cmake_install.cmake" || fail "completions still installed"
fi

case=CrossBuildWithEmulator
if configure ok -DCMAKE_SYSTEM_NAME=Linux "-DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/env;-u;PALAVOX_NONE"; then
  grep -q -- '-DEMULATOR=/usr/bin/env;-u;PALAVOX_NONE' "$build/build.ninja" ||
    fail "the completion scripts are not written through the emulator"
fi

case=StandinInLibexec
if configure ok -DPALAVOX_STANDIN_INSTALL_DIR=libexec/palavox; then
  grep -Fq 'inline constexpr std::string_view standInFolderFromPalavox = "../libexec/palavox";' \
    "$build/generated/PalavoxInstallLayout.h" || fail "palavox does not look in ../libexec/palavox"
  grep -Fq '/libexec/palavox" TYPE EXECUTABLE FILES "'"$build"'/libexec/palavox/palavox-standin"' \
    "$build/Sources/palavox-standin/cmake_install.cmake" || fail "palavox-standin is not built and installed in libexec/palavox"
fi

case=StandinFolderMustBeRelative
if configure fail -DPALAVOX_STANDIN_INSTALL_DIR=/usr/libexec/palavox; then
  grep -q 'must be relative to the install prefix' "$log" || fail "message: $(cat "$log")"
fi

case=DocumentationFolderOfThePackager
if configure ok -DCMAKE_INSTALL_DOCDIR=share/doc/palavox-cli; then
  grep -Fq '/share/doc/palavox-cli" TYPE FILE FILES "'"$source"'/LICENSE"' "$build/cmake_install.cmake" ||
    fail "CMAKE_INSTALL_DOCDIR is not honoured"
fi

case=MissingDependencyStopsTheConfigure
if configure fail -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON; then
  grep -q 'benchmark was not found: install the Debian package libbenchmark-dev' "$log" &&
    grep -q -- '-DPALAVOX_BENCH=OFF' "$log" || fail "message: $(cat "$log")"
fi

case=MissingTestDependencyStopsTheConfigure
if configure fail -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
  grep -q 'GTest was not found' "$log" && grep -q -- '-DBUILD_TESTING=OFF' "$log" || fail "message: $(cat "$log")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every configure case checked"
