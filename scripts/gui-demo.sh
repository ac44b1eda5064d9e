#!/bin/sh
# Opens the updater's window on a simulated device with the example script.
#
# The window resolves the script's Intel HEX names against the directory of its
# own executable (the resolved /proc/self/exe, so a symbolic link does not
# help). The demo therefore runs a hard link of the binary (a copy when the
# link is refused) from a scratch directory beside it that also holds the
# example images; the build directory itself is left untouched. The window's
# default port COM1 is pointed at the simulator through VARDEX_COM1.
set -eu
BIN=$(cd "${1:-build/bin}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "gui-demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); try 'make demo' instead" >&2
    exit 1
fi
if [ ! -x "$BIN/vardex-updater" ]; then
    echo "gui-demo: $BIN/vardex-updater was not built (is Qt 6 installed?)" >&2
    exit 1
fi

WORK=$(mktemp -d "$BIN/gui-demo.XXXXXX")
SIM=""
WINDOW=""
cleanup() {
    set +e # a child ended by its signal must not cut the cleanup short
    for child in $WINDOW $SIM; do
        kill "$child" 2>/dev/null
        wait "$child" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ln "$BIN/vardex-updater" "$WORK/vardex-updater" 2>/dev/null || cp "$BIN/vardex-updater" "$WORK/vardex-updater"
cp "$ROOT"/examples/*.hex "$ROOT/examples/script.ini" "$WORK/"

"$BIN/vardex-devsim" --quiet --baud 57600 >"$WORK/device" &
SIM=$!
for _ in $(seq 50); do [ -s "$WORK/device" ] && break; sleep 0.1; done
PORT=$(head -n 1 "$WORK/device")
if [ -z "$PORT" ]; then
    echo "gui-demo: the simulated device did not start" >&2
    exit 1
fi

echo "Simulated device on $PORT (menu Port > Com 1)."
echo "Press START in the window; close the window to end the demo."
VARDEX_COM1="$PORT" "$WORK/vardex-updater" "$WORK/script.ini" &
WINDOW=$!
# Waiting in the background lets an interrupt end the window and the device too.
status=0
wait "$WINDOW" || status=$?
WINDOW=""
exit "$status"
