#!/bin/sh
# The unit history's cost: the time to store one unit in an SQLite file and
# in a local PostgreSQL server (started here, with fsync on, as a real one
# runs), against the time of the unit itself at 57,600 baud. N units, each
# a real unit's report line under another unit number, are imported into an
# empty history by `vardex-cli history --import`, which stores each in its
# own transaction as a station does; the figure is the wall time over N.
# Usage: bench/history.sh [N] [BIN]   (defaults: 200, build/bin)
set -eu
N=${1:-200}
BIN=$(cd "${2:-build/bin}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/simulators.sh"
# The server runs as the postgres user when this runs as root: it must reach its folder.
chmod 755 "$WORK"
mkdir "$WORK/pg"
trap 'PG_TEST_FSYNC=on "$ROOT/scripts/pg-test-server.sh" stop "$WORK/pg" 2>/dev/null; stop_started' EXIT

start_simulator device --quiet --baud 57600
cd "$ROOT"
"$BIN/vardex-cli" --port "$SIM_PORT" --base-dir examples --report "$WORK/one.jsonl" examples/script.ini >/dev/null
UNIT=$(sed -n 's/.*"duration_s":\([0-9.]*\).*/\1/p' "$WORK/one.jsonl")
k=1
while [ "$k" -le "$N" ]; do
    sed "s/\"unit\":1,/\"unit\":$k,/" "$WORK/one.jsonl"
    k=$((k + 1))
done >"$WORK/units.jsonl"

PG_TEST_FSYNC=on "$ROOT/scripts/pg-test-server.sh" start "$WORK/pg"
"$ROOT/scripts/pg-test-server.sh" createdb "$WORK/pg" bench
PG="postgresql:///bench?host=$WORK/pg&user=postgres"

# Prints the seconds one import of the N units takes.
import() {
    /usr/bin/time -f "%e" -o "$WORK/time" "$BIN/vardex-cli" history --import "$WORK/units.jsonl" "$1" >/dev/null
    cat "$WORK/time"
}
SQLITE=$(import "$WORK/units.db")
POSTGRES=$(import "$PG")
awk -v n="$N" -v unit="$UNIT" -v sqlite="$SQLITE" -v pg="$POSTGRES" 'BEGIN {
    printf "one unit at 57,600 baud           %8.3f s\n", unit
    printf "store one unit, SQLite file       %8.2f ms  (%.3f %% of the unit)\n", sqlite / n * 1000, sqlite / n / unit * 100
    printf "store one unit, local PostgreSQL  %8.2f ms  (%.3f %% of the unit)\n", pg / n * 1000, pg / n / unit * 100
}'
