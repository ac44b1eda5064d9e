#!/bin/sh
# Runs each fuzz target for SECONDS over a scratch copy of its committed
# corpus, so new finds stay out of the tree; inputs that break a property are
# kept next to the binaries, in BIN/../fuzz-findings.
set -eu
BIN=$(cd "$1" && pwd)
SECONDS_EACH=${2:-120}
HERE=$(cd "$(dirname "$0")" && pwd)
FINDINGS="$BIN/../fuzz-findings"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$FINDINGS"
status=0
for target in hex handlers terminator runner; do
    mkdir -p "$WORK/$target"
    cp "$HERE/corpus/$target/"* "$WORK/$target/"
    echo "=== $target: $SECONDS_EACH s"
    if ! "$BIN/${target}_fuzz" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -artifact_prefix="$FINDINGS/$target-" "$WORK/$target" 2>"$WORK/$target.log"; then
        status=1
        tail -n 30 "$WORK/$target.log"
    fi
    grep -E "stat::number_of_executed_units|property broken|ERROR" "$WORK/$target.log" || true
done
exit $status
