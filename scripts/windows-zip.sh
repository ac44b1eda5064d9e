#!/bin/sh
# The Windows artefact: WINDOWS_BUILD/vardex-cli-VERSION-windows-x86_64.zip
# holds a stripped vardex-cli.exe, the README and the manual page as text (CR
# LF line ends, for Notepad before Windows 10); the debugging information goes
# to a zip of its own, found by the debugger through the exe's debug link. The
# exe taken out of the zip is then run under Wine.
#   scripts/windows-zip.sh WINDOWS_BUILD
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
windows=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows/CMakeCache.txt")
name=vardex-cli-$version-windows-x86_64
zip=$windows/$name.zip
debug_zip=$windows/$name-debug.zip
stage=$windows/zip
rm -rf "$stage" "$zip" "$debug_zip"
mkdir -p "$stage/$name" "$stage/debug"

# The debug link records the debug file's name and checksum: made beside it.
cd "$stage/debug"
x86_64-w64-mingw32-objcopy --only-keep-debug "$windows/bin/vardex-cli.exe" vardex-cli.exe.debug
x86_64-w64-mingw32-objcopy --strip-all --add-gnu-debuglink=vardex-cli.exe.debug \
    "$windows/bin/vardex-cli.exe" "$stage/$name/vardex-cli.exe"
cp "$ROOT/README.md" "$stage/$name/README.md"
# Plain ASCII: the C locale makes man format for an ASCII terminal.
LC_ALL=C MANWIDTH=80 man -l "$ROOT/docs/vardex-cli.1" | col -bx >"$stage/$name/vardex-cli.txt"

cd "$stage"
zip -q -X -9 "$zip" "$name/vardex-cli.exe"
zip -q -X -9 -l "$zip" "$name/README.md" "$name/vardex-cli.txt"
cd debug
zip -q -X -9 "$debug_zip" vardex-cli.exe.debug
echo "=== $(basename "$zip"): $(stat -c %s "$zip") bytes"
unzip -l "$zip"
echo "=== $(basename "$debug_zip"): $(stat -c %s "$debug_zip") bytes"

# The exe as a user gets it: out of the zip, in the prefix the tests use.
check=$stage/check
mkdir "$check"
unzip -q "$zip" -d "$check"
exe=$check/$name/vardex-cli.exe
if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug_'; then
    echo "windows-zip: $name/vardex-cli.exe still holds debugging information" >&2
    exit 1
fi
WINEPREFIX=$windows/wineprefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
# Wine's services started apart, so that none holds the output file open.
wineserver -p >/dev/null 2>&1 </dev/null || true
wineboot >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT INT TERM
wine "$exe" --version >"$check/version.out" 2>"$check/version.err" </dev/null
got=$(tr -d '\r' <"$check/version.out")
if [ "$got" != "vardex-cli $version" ]; then
    echo "windows-zip: the zip's vardex-cli.exe --version printed '$got'" >&2
    cat "$check/version.err" >&2
    exit 1
fi
echo "=== The zip's vardex-cli.exe under Wine: $got"
rm -rf "$check"
