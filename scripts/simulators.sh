# Sourced by the demos and the benchmarks (after BIN is set): a scratch folder
# WORK, and simulated devices started in the background; all of them go when
# the script ends, however it ends.
WORK=$(mktemp -d)
STARTED_PIDS=""
stop_started() {
    set +e
    for pid in $STARTED_PIDS; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    rm -rf "$WORK"
}
trap stop_started EXIT

# start_simulator NAME [OPTION...]: starts vardex-devsim with the options and
# waits for its line: SIM_PORT is then the line's path, SIM_PID the process.
start_simulator() {
    sim_name=$1
    shift
    "$BIN/vardex-devsim" "$@" >"$WORK/$sim_name.path" &
    SIM_PID=$!
    STARTED_PIDS="$STARTED_PIDS $SIM_PID"
    for _ in $(seq 50); do [ -s "$WORK/$sim_name.path" ] && break; sleep 0.1; done
    SIM_PORT=$(head -n 1 "$WORK/$sim_name.path")
}
