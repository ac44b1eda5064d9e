#!/bin/sh
# Runs the Windows build's tests under Wine: its unit tests (ctest in the
# Windows build), then the end-to-end table with vardex-cli.exe against the
# Linux simulator, whose pseudo-terminal Wine sees as COM1.
#   scripts/windows-tests.sh LINUX_BUILD WINDOWS_BUILD
set -eu
cd "$(dirname "$0")/.."
linux=$1
windows=$2

# A prefix of the build's own, without a display and without Wine's
# installers for .NET and Gecko, which the tests never need.
WINEPREFIX=$PWD/$windows/wineprefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY

scripts/wine-com-port.sh "$WINEPREFIX" 1 /dev/null
# One wine server for the whole run, and Wine's own services (device
# manager, plug and play...) started once, apart: started by a test's wine
# process, they would inherit its output pipes and hold them open after it ends.
wineserver -p >/dev/null 2>&1 </dev/null || true # one may be running already
wineboot >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT INT TERM

echo "=== Windows unit tests under Wine"
(cd "$windows" && ctest --output-on-failure -j 2)

echo "=== Windows vardex-cli against the Linux simulator"
cmake --build "$linux" --target e2e_wine_tests
VARDEX_WINDOWS_CLI=$PWD/$windows/bin/vardex-cli.exe "$linux/bin/e2e_wine_tests"
