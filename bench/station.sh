#!/bin/sh
# Station: three simulated devices at 57,600 baud updated by one vardex-cli,
# against each of them updated alone. Passes when the three together take no
# longer than the slowest alone plus 5 %, and the updater's CPU time (user +
# system) stays under 5 % of its wall time. Times are medians of R rounds; the
# CPU time is that of the round with the median wall time.
# Usage: bench/station.sh [R] [BIN]   (defaults: 3, build/bin)
set -eu
R=${1:-3}
BIN=$(cd "${2:-build/bin}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/simulators.sh"

start_simulator device1 --quiet --baud 57600
PORT1=$SIM_PORT
start_simulator device2 --quiet --baud 57600
PORT2=$SIM_PORT
start_simulator device3 --quiet --baud 57600
PORT3=$SIM_PORT
cd "$ROOT"

# Prints "wall cpu" in seconds for one vardex-cli run with the given ports.
run() {
    /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$BIN/vardex-cli" "$@" --base-dir examples --timeout 10 \
        examples/script.ini >/dev/null 2>"$WORK/err" || { cat "$WORK/err" >&2; exit 1; }
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$WORK/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$WORK/alone"
: >"$WORK/together"
for _ in $(seq "$R"); do
    slowest=0
    for port in "$PORT1" "$PORT2" "$PORT3"; do
        wall=$(run --port "$port" | cut -d' ' -f1)
        slowest=$(awk -v a="$slowest" -v b="$wall" 'BEGIN { print (b > a) ? b : a }')
    done
    echo "$slowest" >>"$WORK/alone"
    run --port "$PORT1" --port "$PORT2" --port "$PORT3" >>"$WORK/together"
done
ALONE=$(median <"$WORK/alone")
WALL=$(cut -d' ' -f1 "$WORK/together" | median)
CPU=$(sort -n "$WORK/together" | awk '{ w[NR] = $1; c[NR] = $2 } END { print c[int((NR + 1) / 2)] }')
awk -v alone="$ALONE" -v wall="$WALL" -v cpu="$CPU" 'BEGIN {
    printf "slowest device alone      %6.2f s\n", alone
    printf "three devices together    %6.2f s  (%+.1f %%, bound +5 %%)\n", wall, (wall / alone - 1) * 100
    printf "updater CPU time          %6.3f s  (%.2f %% of wall, bound 5 %%)\n", cpu, cpu / wall * 100
    exit !(wall <= alone * 1.05 && cpu < wall * 0.05)
}'
