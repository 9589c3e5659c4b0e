#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs an existing build tree into a temporary prefix and checks the result as a user and
# a plug-in author would meet it: the file list, the library's soname, no trace of the build
# tree, completion scripts, palavox run from elsewhere, and a plug-in and a host built against
# the installed MediaGrabApi with its CMake package and with pkg-config.
#
# install-test.sh <build dir> <consumer sources> <c++ compiler> <cmake generator> <make program>
#                 <extra compiler flags> <bindir> <libdir> <includedir> <datadir> <header folder>
#                 <docdir> <stand-in folder> <zsh completion folder> <fish completion folder> <mandir>
set -euo pipefail

build=$1 consumer=$2 cxx=$3 generator=$4 make_program=$5 flags=$6
bindir=$7 libdir=$8 includedir=$9 datadir=${10} headers=${11} docdir=${12} standindir=${13}
zshdir=${14} fishdir=${15} mandir=${16}

work=$(mktemp -d "${TMPDIR:-/tmp}/palavox-install.XXXXXX")
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

# Exactly these files: programs, the library with its links, headers, package files, completions
# and the licence. No test, test plug-in, benchmark or static library.
expected=$work/expected
{
  for program in palavox TextDropHelper Deskglance; do echo "$bindir/$program"; done
  echo "$standindir/palavox-standin"
  echo "$docdir/LICENSE"
  echo "$libdir/libMediaGrabApi.so"
  echo "$libdir/libMediaGrabApi.so.1"
  for name in "$prefix/$libdir"/libMediaGrabApi.so.1.*; do echo "$libdir/${name##*/}"; done
  for name in MediaGrabApiConfig.cmake MediaGrabApiConfigVersion.cmake MediaGrabApiTargets.cmake; do
    echo "$libdir/cmake/MediaGrabApi/$name"
  done
  for name in "$prefix/$libdir"/cmake/MediaGrabApi/MediaGrabApiTargets-*.cmake; do
    echo "$libdir/cmake/MediaGrabApi/${name##*/}"
  done
  echo "$libdir/pkgconfig/MediaGrabApi.pc"
  for header in "$headers"/*.h; do echo "$includedir/MediaGrabApi/${header##*/}"; done
  echo "$datadir/bash-completion/completions/palavox"
  echo "$zshdir/_palavox"
  echo "$fishdir/palavox.fish"
  for page in palavox palavox-standin TextDropHelper Deskglance; do echo "$mandir/man1/$page.1.gz"; done
} | sort >"$expected"
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$work/installed"
diff -u "$expected" "$work/installed" || fail "installed files differ from the expected list"

# Versioned library: the development link and the soname link lead to the one real file.
real=$(cd "$prefix/$libdir" && ls libMediaGrabApi.so.1.*)
[[ $real =~ ^libMediaGrabApi\.so\.1\.[0-9]+\.[0-9]+$ ]] || fail "library file name $real"
[ -f "$prefix/$libdir/$real" ] && [ ! -L "$prefix/$libdir/$real" ] || fail "$real is not a regular file"
[ "$(readlink "$prefix/$libdir/libMediaGrabApi.so.1")" = "$real" ] || fail "libMediaGrabApi.so.1 link"
[ "$(readlink "$prefix/$libdir/libMediaGrabApi.so")" = libMediaGrabApi.so.1 ] || fail "libMediaGrabApi.so link"
readelf -d "$prefix/$libdir/$real" | grep -q 'Library soname: \[libMediaGrabApi\.so\.1\]' || fail "soname"

# Nothing installed refers to the build tree: no run path in any image, and the tree's path
# appears in no file. Debug information is left aside (it names where sources were compiled),
# and so are sanitized images, whose reports name source files, generated ones included.
while IFS= read -r file; do
  path=$prefix/$file
  [ -L "$path" ] && continue
  if [ "$(head -c 4 "$path" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    if readelf -d "$path" | grep -Eq '\((RPATH|RUNPATH)\)'; then fail "$file carries a run path"; fi
    [ -n "$flags" ] && continue
    objcopy --strip-debug "$path" "$work/stripped"
    path=$work/stripped
  fi
  if grep -Fq "$build" "$path"; then fail "$file refers to the build tree $build"; fi
done <"$work/installed"

# palavox runs from any folder (it finds its stand-in relative to its own folder, below).
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
cd "$elsewhere"
"$prefix/$bindir/palavox" --version >/dev/null || fail "palavox --version"
for shell in bash zsh fish; do
  case $shell in
    bash) installed=$datadir/bash-completion/completions/palavox ;;
    zsh) installed=$zshdir/_palavox ;;
    fish) installed=$fishdir/palavox.fish ;;
  esac
  "$prefix/$bindir/palavox" --generate-completion-script $shell >"$work/completion.$shell"
  [ -s "$work/completion.$shell" ] || fail "empty $shell completion script"
  # bash-completion sources its scripts: the installed one goes without the "#!" line.
  [ $shell = bash ] && sed -i '1{/^#!/d}' "$work/completion.$shell"
  cmp -s "$work/completion.$shell" "$prefix/$installed" || fail "installed $shell completion script differs"
done
[ "$(head -c 2 "$prefix/$datadir/bash-completion/completions/palavox")" != '#!' ] ||
  fail "the installed bash completion script starts with #!"
bash -c 'source "$1" && complete -p palavox' _ "$prefix/$datadir/bash-completion/completions/palavox" >/dev/null ||
  fail "the bash completion script does not register palavox"
head -n 1 "$prefix/$zshdir/_palavox" | grep -q '^#compdef palavox' ||
  fail "the zsh completion script does not start with #compdef"
grep -q 'Version 2.0, January 2004' "$prefix/$docdir/LICENSE" || fail "the installed LICENSE is not the Apache License 2.0"

# The manual pages: compressed the way distributions ship them, found by man in the prefix, and
# palavox(1) is the page the build wrote from the command tree.
for page in palavox palavox-standin TextDropHelper Deskglance; do
  gzip -t "$prefix/$mandir/man1/$page.1.gz" || fail "$page.1.gz is not a gzip file"
  if command -v man >/dev/null; then
    [ "$(MANPATH=$prefix/$mandir man -w "$page")" = "$prefix/$mandir/man1/$page.1.gz" ] ||
      fail "man does not find $page in the prefix"
  fi
done
gzip -dc "$prefix/$mandir/man1/palavox.1.gz" | cmp -s - "$build/man/palavox.1" ||
  fail "the installed palavox(1) differs from the one the build wrote"

socket_folder=$(mktemp -d "$work/run.XXXXXX")
socket=$socket_folder/palavox.sock
PALAVOX_SOCKET=$socket "$prefix/$standindir/palavox-standin" >"$work/standin.log" 2>&1 &
standin_pid=$!
# Until the stand-in serves or ends: two minutes only guard against one that hangs.
for _ in $(seq 2400); do
  [ -S "$socket" ] && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.05
done
PALAVOX_SOCKET=$socket "$prefix/$bindir/palavox" status >"$work/status.out" 2>&1 || { cat "$work/status.out"; fail "palavox status"; }
grep -q 'apiVersion: v1' "$work/status.out" || fail "palavox status printed: $(cat "$work/status.out")"
kill "$standin_pid"
wait "$standin_pid" || true
standin_pid=

# Without a socket override, the installed palavox starts the installed stand-in. The default
# socket lives in the home folder, so this runs in namespaces of its own: a fresh home on a
# tmpfs, and a process table where no other stand-in runs and which takes the stand-in along
# when it ends. Skipped where namespaces are not allowed.
home=$(getent passwd 0 | cut -d: -f6)
if [ -d "$home" ] && [[ $prefix/ != "$home"/* ]] && unshare -rmpf --mount-proc true 2>/dev/null; then
  unshare -rmpf --mount-proc env -u PALAVOX_SOCKET HOME="$home" bash -c \
    'mount -t tmpfs tmpfs "$1" && cd "$2" && "$3" status' _ "$home" "$elsewhere" "$prefix/$bindir/palavox" \
    >"$work/launch.out" 2>&1 || { cat "$work/launch.out"; fail "palavox status without a socket override"; }
  grep -q 'apiVersion: v1' "$work/launch.out" || fail "auto-launched status printed: $(cat "$work/launch.out")"
else
  echo "skipped: starting the installed stand-in needs user, mount and pid namespaces"
fi

# The installed tree moved whole: what follows uses it only in its new place.
moved=$work/moved
mv "$prefix" "$moved"
prefix=$moved

# A plug-in and a host from outside the tree, built with the CMake package...
export CMAKE_PREFIX_PATH=$prefix
cmake -S "$consumer" -B "$work/with-cmake" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "configuring with find_package"; }
grep -q "^MediaGrabApi_DIR:PATH=$prefix/" "$work/with-cmake/CMakeCache.txt" || fail "find_package found another MediaGrabApi"
cmake --build "$work/with-cmake" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "building with find_package"; }

# ...and with pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
pc_libdir=$(pkg-config --variable=libdir MediaGrabApi)
[ "$(realpath "$pc_libdir")" = "$(realpath "$prefix/$libdir")" ] || fail "pkg-config libdir $pc_libdir"
mkdir -p "$work/with-pkg-config"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs MediaGrabApi)"
read -r -a extra <<<"$flags"
"$cxx" -std=c++20 "${extra[@]}" -fPIC -shared -fvisibility=hidden "$consumer/Plugin.cpp" "${pc_flags[@]}" \
  -o "$work/with-pkg-config/consumer-plugin.so" || fail "building the plug-in with pkg-config"
"$cxx" -std=c++20 "${extra[@]}" "$consumer/Host.cpp" "${pc_flags[@]}" -Wl,-rpath,"$pc_libdir" \
  -o "$work/with-pkg-config/consumer-host" || fail "building the host with pkg-config"

# The headers refuse libstdc++'s old string ABI, which the interfaces cannot be shared with.
if "$cxx" -std=c++20 -D_GLIBCXX_USE_CXX11_ABI=0 -fsyntax-only "$consumer/Plugin.cpp" "${pc_flags[@]}" \
  2>"$work/old-abi.log"; then
  fail "a plug-in built with the old libstdc++ ABI compiled"
fi
grep -q "MediaGrabApi needs libstdc++'s C++11 ABI" "$work/old-abi.log" || fail "old ABI: $(cat "$work/old-abi.log")"

# Every host probes every plug-in, with the installed library.
for host in with-cmake with-pkg-config; do
  for plugin in with-cmake with-pkg-config; do
    output=$(env -u LD_LIBRARY_PATH "$work/$host/consumer-host" "$work/$plugin/consumer-plugin.so") ||
      fail "$host host on the $plugin plug-in"
    library=$(sed -n 's/^library //p' <<<"$output")
    [ "$(realpath "$library")" = "$(realpath "$prefix/$libdir/$real")" ] || fail "$host host loaded $library"
    grep -qx 'version 2' <<<"$output" || fail "$host host on the $plugin plug-in: $output"
  done
done
echo "installed tree checked in $prefix"
