#!/bin/sh
# Soak: N updates of the example device in a row, one vardex-cli process each,
# against one simulator that lives through all of them. For every run: wall
# time, and the updater's resident memory and open descriptors at its first
# and last sample; for the simulator the same at the start and the end.
# Usage: bench/soak.sh [N] [BIN]   (defaults: 100, build/bin)
set -eu
N=${1:-100}
BIN=$(cd "${2:-build/bin}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/simulators.sh"

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
now_ms() { date +%s%3N; }

start_simulator device --quiet
SIM=$SIM_PID
PORT=$SIM_PORT
SIM_RSS0=$(rss_kb $SIM)
SIM_FDS0=$(fds $SIM)

cd "$ROOT"
echo "run ms rss_first_kb rss_last_kb fds_first fds_last result" >"$WORK/runs"
FAILED=0
i=1
while [ "$i" -le "$N" ]; do
    start=$(now_ms)
    "$BIN/vardex-cli" --port "$PORT" --base-dir examples --timeout 10 examples/script.ini >"$WORK/out" 2>&1 &
    CLI=$!
    first_rss="" first_fds="" last_rss="" last_fds=""
    while kill -0 "$CLI" 2>/dev/null; do
        sleep 0.02
        r=$(rss_kb $CLI) f=$(fds $CLI)
        # A sample taken as the process ends reads nothing: keep the one before.
        if [ -n "$r" ] && [ "$f" -gt 0 ]; then
            [ -z "$first_rss" ] && first_rss=$r first_fds=$f
            last_rss=$r last_fds=$f
        fi
    done
    result=ok
    if ! wait "$CLI"; then
        result=failed
        FAILED=$((FAILED + 1))
        echo "run $i failed: $(tail -n 3 "$WORK/out" | tr "\n" " ")" >&2
    fi
    echo "$i $(($(now_ms) - start)) $first_rss $last_rss $first_fds $last_fds $result" >>"$WORK/runs"
    i=$((i + 1))
done

SIM_RSS1=$(rss_kb $SIM)
SIM_FDS1=$(fds $SIM)
cat "$WORK/runs"
TIMES=$(awk 'NR > 1 { print $2 }' "$WORK/runs" | sort -n)
awk -v n="$N" -v min="$(echo "$TIMES" | head -n 1)" -v max="$(echo "$TIMES" | tail -n 1)" \
    -v median="$(echo "$TIMES" | sed -n "$(((N + 1) / 2))p")" 'NR > 1 {
        sum += $2
        if (NR == 2) { r1 = $4; f1 = $6 }
        rN = $4; fN = $6
    }
    END {
        printf "\n%d runs: time min %d ms, median %d ms, max %d ms, mean %.0f ms\n", n, min, median, max, sum / n
        printf "updater near the end of run 1: %d kB resident, %d descriptors; of run %d: %d kB, %d descriptors\n", r1, f1, n, rN, fN
    }' "$WORK/runs"
echo "failed runs: $FAILED"
echo "simulator: $SIM_RSS0 kB resident, $SIM_FDS0 descriptors at the start; $SIM_RSS1 kB, $SIM_FDS1 descriptors at the end"
