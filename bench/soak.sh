#!/bin/sh
# Soak: N units of the example device in a row through one vardex-cli --loop
# process, against one simulator that power-cycles a fresh unit after each.
# For every unit: its time (from the report), and the updater's resident
# memory and open descriptors as the unit's report line lands; for the
# simulator the same at the start and the end.
# Usage: bench/soak.sh [N] [BIN]   (defaults: 100, build/bin)
set -eu
N=${1:-100}
BIN=$(cd "${2:-build/bin}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/simulators.sh"

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
units() { if [ -f "$WORK/units.jsonl" ]; then wc -l <"$WORK/units.jsonl"; else echo 0; fi; }

start_simulator device --quiet --power-cycle 20
SIM=$SIM_PID
SIM_RSS0=$(rss_kb $SIM)
SIM_FDS0=$(fds $SIM)

cd "$ROOT"
"$BIN/vardex-cli" --port "$SIM_PORT" --loop --report "$WORK/units.jsonl" --base-dir examples --timeout 10 \
    examples/script.ini >"$WORK/out" 2>&1 &
CLI=$!
STARTED_PIDS="$CLI $STARTED_PIDS"
echo "unit rss_kb fds" >"$WORK/samples"
seen=0
while [ "$seen" -lt "$N" ]; do
    kill -0 "$CLI" 2>/dev/null || { echo "vardex-cli ended early:" >&2; tail -n 5 "$WORK/out" >&2; exit 1; }
    now=$(units)
    if [ "$now" -gt "$seen" ]; then
        seen=$now
        echo "$seen $(rss_kb $CLI) $(fds $CLI)" >>"$WORK/samples"
    fi
    sleep 0.05
done
SIM_RSS1=$(rss_kb $SIM)
SIM_FDS1=$(fds $SIM)
kill -INT "$CLI"
wait "$CLI" || true
STARTED_PIDS=${STARTED_PIDS#"$CLI "}

python3 - "$WORK/units.jsonl" "$WORK/samples" "$N" <<'PY'
import json, statistics, sys
from datetime import datetime
units = [json.loads(line) for line in open(sys.argv[1])][: int(sys.argv[3])]
ms = [(datetime.fromisoformat(u["end"]) - datetime.fromisoformat(u["start"])).total_seconds() * 1000 for u in units]
failed = [u for u in units if u["result"] != "completed"]
samples = [line.split() for line in open(sys.argv[2])][1:]
print(f"{len(units)} units: time min {min(ms):.0f} ms, median {statistics.median(ms):.0f} ms, "
      f"max {max(ms):.0f} ms, mean {statistics.mean(ms):.0f} ms (handshake after each power cycle included)")
print(f"updater after unit {samples[0][0]}: {samples[0][1]} kB resident, {samples[0][2]} descriptors; "
      f"after unit {samples[-1][0]}: {samples[-1][1]} kB, {samples[-1][2]} descriptors")
print(f"failed units: {len(failed)}")
PY
echo "simulator: $SIM_RSS0 kB resident, $SIM_FDS0 descriptors at the start; $SIM_RSS1 kB, $SIM_FDS1 descriptors at the end"
