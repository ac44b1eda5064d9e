#!/bin/sh
# Runs each fuzz target for SECONDS over a scratch copy of its committed
# corpus (new finds stay out of the tree); crashes are kept in fuzz/findings.
set -eu
BIN=$1
SECONDS_EACH=${2:-120}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$HERE/findings"
status=0
for target in hex handlers terminator; do
    mkdir -p "$WORK/$target"
    cp "$HERE/corpus/$target/"* "$WORK/$target/"
    echo "=== $target: $SECONDS_EACH s"
    if ! "$BIN/${target}_fuzz" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -artifact_prefix="$HERE/findings/$target-" "$WORK/$target" 2>"$WORK/$target.log"; then
        status=1
    fi
    grep -E "stat::number_of_executed_units|ERROR|property broken" "$WORK/$target.log" || true
done
exit $status
