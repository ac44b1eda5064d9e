#!/bin/sh
# Updates a simulated device with the example script, shows the run, then
# checks that the device's memory holds the example images.
set -eu
BIN=$(cd "${1:-build/bin}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/simulators.sh"

start_simulator device --quiet --runs 1 --baud 57600 --dump "$WORK"
PORT=$SIM_PORT
cd "$ROOT"
echo "Simulated device on $PORT"
echo "\$ vardex-cli --port $PORT --base-dir examples examples/script.ini"
"$BIN/vardex-cli" --port "$PORT" --base-dir examples --timeout 10 examples/script.ini
# The simulator ends after its one run, dumping its memory.
wait "$SIM_PID" 2>/dev/null || true
STARTED_PIDS=""

echo
for image in boot bank0 bank3; do
    srec_cat "examples/$image.hex" -intel -fill 0xFF 0x0000 0x10000 -o "$WORK/$image.expected" -binary
    if cmp -s "$WORK/$image.expected" "$WORK/$image.bin"; then
        echo "Device memory '$image' matches examples/$image.hex"
    else
        echo "Device memory '$image' differs from examples/$image.hex" >&2
        exit 1
    fi
done
