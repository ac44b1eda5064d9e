#!/bin/sh
# A flashing station: three simulated devices updated in parallel by one
# vardex-cli --loop, two units each (the simulator power-cycles a new unit in
# between), then Ctrl-C; shows the summary and the report's first line.
set -eu
BIN=$(cd "${1:-build/bin}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
PIDS=""
cleanup() {
    set +e
    for pid in $PIDS; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT

PORTS=""
for n in 1 2 3; do
    "$BIN/vardex-devsim" --quiet --baud 57600 --power-cycle 1500 --id "1A0$n" \
        --link "$WORK/bench$n" >"$WORK/path$n" &
    PIDS="$PIDS $!"
    for _ in $(seq 50); do [ -s "$WORK/path$n" ] && break; sleep 0.1; done
    PORTS="$PORTS --port $WORK/bench$n"
done
cd "$ROOT"
echo "\$ vardex-cli$PORTS --loop --report units.jsonl --base-dir examples examples/script.ini"
# shellcheck disable=SC2086 # one word per option
"$BIN/vardex-cli" $PORTS --loop --report "$WORK/units.jsonl" --base-dir examples --timeout 10 examples/script.ini &
CLI=$!
PIDS="$CLI $PIDS"
# Two units on each of the three devices, then the operator stops the station.
for _ in $(seq 600); do
    [ "$(wc -l <"$WORK/units.jsonl" 2>/dev/null || echo 0)" -ge 6 ] && break
    sleep 0.1
done
kill -INT "$CLI"
status=0
wait "$CLI" || status=$?
PIDS=${PIDS#"$CLI "}
echo
echo "Exit status $status; $(wc -l <"$WORK/units.jsonl") units in the report, the first:"
head -n 1 "$WORK/units.jsonl"
[ "$status" -eq 0 ] && [ "$(grep -c '"result":"completed"' "$WORK/units.jsonl")" -eq 6 ]
