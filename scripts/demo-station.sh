#!/bin/sh
# A flashing station: three simulated devices updated in parallel by one
# vardex-cli --loop, two units each (the simulator power-cycles a new unit in
# between), then Ctrl-C; shows the summary and the report's first line.
set -eu
BIN=$(cd "${1:-build/bin}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/simulators.sh"

PORTS=""
for n in 1 2 3; do
    start_simulator "bench$n" --quiet --baud 57600 --power-cycle 1500 --id "1A0$n" --link "$WORK/bench$n"
    PORTS="$PORTS --port $WORK/bench$n"
done
cd "$ROOT"
echo "\$ vardex-cli$PORTS --loop --report units.jsonl --base-dir examples examples/script.ini"
# shellcheck disable=SC2086 # one word per option
"$BIN/vardex-cli" $PORTS --loop --report "$WORK/units.jsonl" --base-dir examples --timeout 10 examples/script.ini &
CLI=$!
STARTED_PIDS="$CLI $STARTED_PIDS"
# Two units on each of the three devices, then the operator stops the station.
for _ in $(seq 600); do
    [ "$(wc -l <"$WORK/units.jsonl" 2>/dev/null || echo 0)" -ge 6 ] && break
    sleep 0.1
done
kill -INT "$CLI"
status=0
wait "$CLI" || status=$?
STARTED_PIDS=${STARTED_PIDS#"$CLI "}
echo
echo "Exit status $status; $(wc -l <"$WORK/units.jsonl") units in the report, the first:"
head -n 1 "$WORK/units.jsonl"
[ "$status" -eq 0 ] && [ "$(grep -c '"result":"completed"' "$WORK/units.jsonl")" -eq 6 ]
