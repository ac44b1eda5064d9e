#!/usr/bin/env bash
# How fast the command-line updater uploads to the simulated device, against
# a bare blocking loop doing the same exchanges, and what it costs the
# machine. Builds what it needs in build-bench/ (BENCH_BUILD_DIR to change).
#   bench/run.sh            everything (the paced runs take about 3.5 minutes)
#   BENCH_PACED=0 bench/run.sh    only the runs on an instant device
# It prints the machine's load first: figures from a busy machine are slower.
# The machine's load shows in every figure: quote ratios, and run it twice.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
PACED=${BENCH_PACED:-1}
WORK=$(mktemp -d /tmp/vardex-bench.XXXXXX)
SIM_PID=""
STAMP_PID=""

cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    [ -n "$STAMP_PID" ] && kill "$STAMP_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v strace >/dev/null || [ ! -x /usr/bin/time ] || ! command -v cmake >/dev/null ||
    ! command -v srec_cat >/dev/null; then
    "$ROOT/scripts/install-deps.sh" bench
fi

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "building in $BUILD ..." >&2
GENERATOR=()
command -v ninja >/dev/null && GENERATOR=(-G Ninja)
cmake -S "$ROOT" -B "$BUILD" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release -DVARDEX_GUI=OFF -DVARDEX_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target vardex-cli vardex-devsim >/dev/null
CLI=${BENCH_CLI:-$BUILD/bin/vardex-cli}
SIM=$BUILD/bin/vardex-devsim
cc -O2 -o "$WORK/bare_loop" "$ROOT/bench/bare_loop.c"
c++ -O2 -std=c++20 -shared -fPIC -o "$WORK/fake_adapter.so" "$ROOT/tests/serial/fake_adapter.cpp" -ldl

# A 32 KiB bank: 2048 data records of 16 bytes.
python3 - "$WORK/bank.hex" <<'PY'
import random, sys
random.seed(14)
out = []
for address in range(0, 0x8000, 16):
    record = [16, address >> 8, address & 0xFF, 0] + [random.randrange(256) for _ in range(16)]
    out.append(":" + "".join("%02X" % b for b in record + [-sum(record) & 0xFF]))
out.append(":00000001FF")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
printf 'prompt Bench\nP0 bank.hex\n' >"$WORK/upload.ini"
printf 'prompt Bench\nwait 4000\n' >"$WORK/wait.ini"

# Starts the simulator for one run; sets PTY. Extra arguments go to it.
start_sim() {
    local out="$WORK/sim.out"
    : >"$out"
    : >"$WORK/sim.log"
    if [ -n "${SIM_WRAPPER:-}" ]; then
        $SIM_WRAPPER "$SIM" --quiet --runs 1 "$@" >"$out" 2>/dev/null &
    else
        # Its event log, each line stamped on arrival: the upload's own time.
        rm -f "$WORK/sim.fifo"
        python3 "$ROOT/bench/stamp_lines.py" "$WORK/sim.fifo" >"$WORK/sim.log" &
        STAMP_PID=$!
        for _ in $(seq 200); do [ -s "$WORK/sim.log" ] && break; sleep 0.05; done
        "$SIM" --runs 1 "$@" >"$out" 2>"$WORK/sim.fifo" &
    fi
    SIM_PID=$!
    for _ in $(seq 100); do
        PTY=$(head -n 1 "$out")
        [ -n "$PTY" ] && return 0
        sleep 0.05
    done
    echo "the simulator did not start" >&2
    exit 1
}
# The simulator ends after its run; one whose host never finished is stopped.
stop_sim() {
    for _ in $(seq 40); do
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.05
    done
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
    if [ -n "$STAMP_PID" ]; then
        sleep 0.1 # the last lines on their way
        kill "$STAMP_PID" 2>/dev/null || true
        wait "$STAMP_PID" 2>/dev/null || true
        STAMP_PID=""
    fi
}

calc() { python3 -c "import sys; print(eval(sys.argv[1]))" "$1"; }

# Runs a command under /usr/bin/time; prints "wall user sys maxrss_kib".
timed() {
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f '%U %S %M' -o "$WORK/time.out" "$@" >"$WORK/cmd.out" 2>"$WORK/cmd.err" || {
        echo "failed: $*" >&2
        cat "$WORK/cmd.out" "$WORK/cmd.err" >&2
        exit 1
    }
    end=$(date +%s.%N)
    echo "$(calc "round($end - $start, 3)") $(tail -n 1 "$WORK/time.out")"
}

# The command words, @PTY@ standing for the simulator's pseudo-terminal.
CLI_UPLOAD=("$CLI" --port @PTY@ --base-dir "$WORK" "$WORK/upload.ini")
BARE_UPLOAD=("$WORK/bare_loop" @PTY@ "$WORK/bank.hex" 0)
# The updater's worker runs at nice -1 where it may; so does the yardstick then.
[ "$(id -u)" = 0 ] && BARE_UPLOAD=(nice -n -1 "${BARE_UPLOAD[@]}")

# Seconds from the bank erased to its checksum record checked, as the device saw them.
upload_seconds() {
    awk '/ erased$/ { a = $1 } /checksum/ { b = $1 } END { if (a && b) printf "%.3f\n", b - a; else print "nan" }' \
        "$WORK/sim.log"
}

# One run on a fresh simulator: SIM_ARGS... -- [WRAPPER...] COMMAND...
# Prints "wall user sys maxrss_kib upload_s".
upload() {
    local sim_args=() words=() figures
    while [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
    shift
    start_sim "${sim_args[@]}"
    for w in "$@"; do words+=("${w//@PTY@/$PTY}"); done
    figures=$(timed "${words[@]}")
    stop_sim
    echo "$figures $(upload_seconds)"
}

ratio() { calc "'%.3f' % ($1 / $2)"; }
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
field() { echo "$1" | cut -d' ' -f"$2"; }
cpu_share() { calc "'%.2f %% of a core' % (100 * ($(field "$1" 2) + $(field "$1" 3)) / $(field "$1" 1))"; }

echo "32 KiB bank, instant device (upload time at the device, median of 3 runs each):"
cli_walls=() bare_walls=()
for _ in 1 2 3; do
    r=$(upload -- "${CLI_UPLOAD[@]}"); cli_walls+=("$(field "$r" 5)"); cli_rss=$(field "$r" 4)
    r=$(upload -- "${BARE_UPLOAD[@]}"); bare_walls+=("$(field "$r" 5)"); bare_rss=$(field "$r" 4)
done
exchanges=$(cat "$WORK/cmd.out")
cli_wall=$(median3 "${cli_walls[@]}")
bare_wall=$(median3 "${bare_walls[@]}")
echo "  vardex-cli ${cli_wall} s, bare loop ${bare_wall} s: ratio $(ratio "$cli_wall" "$bare_wall")"
echo "  peak RSS: vardex-cli ${cli_rss} KiB, bare loop ${bare_rss} KiB: ratio $(ratio "$cli_rss" "$bare_rss")"

echo "per-exchange latency at the device (the host's turnaround; simulator under strace):"
for who in cli bare; do
    if [ $who = cli ]; then words=("${CLI_UPLOAD[@]}"); else words=("${BARE_UPLOAD[@]}"); fi
    SIM_WRAPPER="strace -ttt -e trace=read,write -o $WORK/sim.trace" upload -- "${words[@]}" >/dev/null
    read -r p50 p99 n < <(python3 "$ROOT/bench/exchange_latency.py" "$WORK/sim.trace")
    echo "  $who: p50 ${p50} ms, p99 ${p99} ms over $n exchanges"
    eval "${who}_p50=$p50 ${who}_p99=$p99"
done
echo "  ratios vardex-cli/bare: p50 $(ratio "$cli_p50" "$bare_p50"), p99 $(ratio "$cli_p99" "$bare_p99")"

echo "system calls per exchange (strace -c -f, instant device, $exchanges exchanges):"
for who in cli bare; do
    if [ $who = cli ]; then words=("${CLI_UPLOAD[@]}"); else words=("${BARE_UPLOAD[@]}"); fi
    upload -- strace -c -f -o "$WORK/calls.txt" "${words[@]}" >/dev/null
    calls=$(awk '$NF == "total" { print $(NF-2) }' "$WORK/calls.txt")
    echo "  $who: $calls calls, $(calc "'%.1f' % ($calls / $exchanges)") per exchange"
done

echo "first byte on the line after the start, answering a device that says \"%\" every ms (median of 5):"
first_byte() {
    local runs=()
    for _ in 1 2 3 4 5; do runs+=("$(python3 "$ROOT/bench/first_byte.py" "$@")"); done
    printf '%s\n' "${runs[@]}" | sort -g | sed -n 3p
}
cli_first=$(first_byte "${CLI_UPLOAD[@]}")
bare_first=$(first_byte "${BARE_UPLOAD[@]}")
echo "  vardex-cli ${cli_first} ms, bare loop ${bare_first} ms: ratio $(ratio "$cli_first" "$bare_first")"

# Eight banks of 1 MiB of HEX text each, and scripts naming them.
python3 - "$WORK" <<'PY'
import sys
for n in range(8):
    out = []
    size = 0
    i = 0
    while size < 1 << 20:
        a = (i * 32) & 0xFFFF
        record = [32, a >> 8, a & 0xFF, 0] + [((a + j) * 13 + n) & 0xFF for j in range(32)]
        line = ":" + "".join("%02X" % b for b in record + [-sum(record) & 0xFF])
        out.append(line)
        size += len(line) + 1
        i += 1
    out.append(":00000001FF")
    open("%s/big%d.hex" % (sys.argv[1], n), "w").write("\n".join(out) + "\n")
PY
: >"$WORK/big.ini"
for n in 0 1 2 3 4 5 6 7; do echo "P$n big$n.hex" >>"$WORK/big.ini"; done
python3 -c "import sys; sys.stdout.write('P0 big0.hex\n' * 1000000)" >"$WORK/million.ini"
median_of() { # COMMAND...: wall seconds, median of 5 runs
    local runs=() a b
    for _ in 1 2 3 4 5; do
        a=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        b=$(date +%s.%N)
        runs+=("$(calc "round($b - $a, 4)")")
    done
    printf '%s\n' "${runs[@]}" | sort -g | sed -n 3p
}
# The files use their 64 KiB again and again, as the updater allows: -multiple
# lets srecord take every record too, instead of one warning per byte.
each_file() { for n in 0 1 2 3 4 5 6 7; do "$@" "$WORK/big$n.hex" -Intel -multiple; done; }
srec_cat_all() { for n in 0 1 2 3 4 5 6 7; do srec_cat "$WORK/big$n.hex" -Intel -multiple -o /dev/null -Binary; done; }
srec_info_all() { each_file srec_info; }
check_s=$(median_of "$CLI" --check --base-dir "$WORK" "$WORK/big.ini")
cat_s=$(median_of srec_cat_all)
info_s=$(median_of srec_info_all)
echo "--check of 8 files of 1 MiB (median of 5):"
echo "  vardex-cli --check ${check_s} s, srec_cat ${cat_s} s, srec_info ${info_s} s:" \
    "ratios $(ratio "$check_s" "$cat_s") and $(ratio "$check_s" "$info_s")"
read_s=$(median_of cat "$WORK/big0.hex")
million_s=$(median_of "$CLI" --check --base-dir "$WORK" "$WORK/million.ini")
echo "  a script naming big0.hex on 1,000,000 lines: ${million_s} s (reading the file alone: ${read_s} s)"

echo "first upload of the 8 files, 8 ports against 1 (instant devices, median of 3):"
sims=() ports=()
for n in 1 2 3 4 5 6 7 8; do
    "$SIM" --quiet >"$WORK/sim$n.out" 2>/dev/null &
    sims+=($!)
done
for n in 1 2 3 4 5 6 7 8; do
    for _ in $(seq 100); do [ -s "$WORK/sim$n.out" ] && break; sleep 0.05; done
    ports+=(--port "$(head -n 1 "$WORK/sim$n.out")")
done
first_upload() { # PORTS: seconds to the last port's first upload, median of 3
    local runs=()
    for _ in 1 2 3; do
        runs+=("$(python3 "$ROOT/bench/first_upload.py" "$1" "$CLI" "${ports[@]:0:$((2 * $1))}" \
            --base-dir "$WORK" "$WORK/big.ini" | cut -d' ' -f2)")
    done
    printf '%s\n' "${runs[@]}" | sort -g | sed -n 2p
}
one_s=$(first_upload 1)
eight_s=$(first_upload 8)
kill "${sims[@]}" 2>/dev/null || true
wait "${sims[@]}" 2>/dev/null || true
echo "  1 port ${one_s} s, 8 ports ${eight_s} s after the start: $(calc "'%+.3f' % ($eight_s - $one_s)") s"

# CPU time of all of a process's threads so far, in ns.
task_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
# Wake-ups of all of a process's threads so far (context switches).
task_switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'
}
# PID COUNTER: how much COUNTER (task_ns or task_switches) of the process PID
# grows a second, from 1 s to 3 s after it started.
per_second_while() {
    local a b t0 t1
    sleep 1
    a=$("$2" "$1"); t0=$(date +%s.%N)
    sleep 2
    b=$("$2" "$1"); t1=$(date +%s.%N)
    calc "($b - $a) / ($t1 - $t0)"
}
cpu_while() { calc "'%.2f %% of a core' % (100 * $(per_second_while "$1" task_ns) / 1e9)"; }
wakes_while() { calc "'%.1f wake-ups a second' % $(per_second_while "$1" task_switches)"; }

echo "CPU while waiting (from 1 s to 3 s into the wait):"
printf '#include <poll.h>\nint main(void) { for (int i = 0; i < 400; ++i) poll(0, 0, 10); return 0; }\n' >"$WORK/tick.c"
cc -O2 -o "$WORK/tick" "$WORK/tick.c"
"$WORK/tick" &
echo "  for scale, a bare loop waking every 10 ms as the updater's timer does: $(cpu_while $!)"
wait
start_sim
"$CLI" --port "$PTY" --base-dir "$WORK" "$WORK/wait.ini" >/dev/null 2>&1 &
waiter=$!
echo "  a 4-second \"wait\" line: $(cpu_while $waiter)"
wait "$waiter" || true
stop_sim
python3 -c "import os, pty, time; m, s = pty.openpty(); print(os.ttyname(s), flush=True); time.sleep(8)" >"$WORK/silent.out" &
silent=$!
for _ in $(seq 100); do [ -s "$WORK/silent.out" ] && break; sleep 0.05; done
"$CLI" --port "$(cat "$WORK/silent.out")" --base-dir "$WORK" "$WORK/upload.ini" >/dev/null 2>&1 &
waiter=$!
echo "  a silent device: $(cpu_while $waiter)"
kill "$waiter" 2>/dev/null || true
wait "$waiter" 2>/dev/null || true
"$CLI" --port "$(cat "$WORK/silent.out")" --base-dir "$WORK" "$WORK/upload.ini" >/dev/null 2>&1 &
waiter=$!
echo "  a silent device, no deadline due: $(wakes_while $waiter)"
kill "$waiter" 2>/dev/null || true
wait "$waiter" 2>/dev/null || true
start_sim --fault P:silent
"$CLI" --port "$PTY" --base-dir "$WORK" "$WORK/upload.ini" >/dev/null 2>&1 &
waiter=$!
echo "  awaiting a reply that does not come (--timeout 30): $(wakes_while $waiter)"
kill "$waiter" "$silent" 2>/dev/null || true
wait "$waiter" "$silent" 2>/dev/null || true
stop_sim

if [ "$PACED" = 0 ]; then exit 0; fi

echo "the example unit at 57600 baud, --pace tick against immediate (median of 5, taken in turns):"
unit() { # PACE: "wall cpu gap_ms"
    start_sim --baud 57600
    local a b
    rm -f "$WORK/unit.trace"
    a=$(date +%s.%N)
    /usr/bin/time -f '%U %S' -o "$WORK/time.out" "$CLI" --port "$PTY" --pace "$1" --trace "$WORK/unit.trace" \
        --base-dir "$ROOT/examples" "$ROOT/examples/script.ini" >/dev/null 2>&1
    b=$(date +%s.%N)
    stop_sim
    echo "$(calc "round($b - $a, 3)") $(awk '{ print $1 + $2 }' "$WORK/time.out")" \
        "$(python3 "$ROOT/bench/command_gaps.py" "$WORK/unit.trace" | cut -d' ' -f1)"
}
# In turns: a slow spell of the machine then weighs on both alike.
tick_rounds=() immediate_rounds=()
for _ in 1 2 3 4 5; do
    tick_rounds+=("$(unit tick)")
    immediate_rounds+=("$(unit immediate)")
done
middle5() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
tick_middle=$(middle5 "${tick_rounds[@]}")
immediate_middle=$(middle5 "${immediate_rounds[@]}")
tick_unit=$(field "$tick_middle" 1) tick_cpu=$(field "$tick_middle" 2) tick_gap=$(field "$tick_middle" 3)
immediate_unit=$(field "$immediate_middle" 1) immediate_cpu=$(field "$immediate_middle" 2)
immediate_gap=$(field "$immediate_middle" 3)
echo "  tick: ${tick_unit} s a unit, ${tick_cpu} s of CPU, ${tick_gap} ms from a reply to the next command"
echo "  immediate: ${immediate_unit} s a unit, ${immediate_cpu} s of CPU, ${immediate_gap} ms from a reply to the next command"
echo "  immediate is $(calc "'%.1f' % (100 * (1 - $immediate_unit / $tick_unit))") % shorter"

echo "32 KiB bank, device paced at 57600 baud (upload time at the device, one run each):"
cli_paced=$(field "$(upload --baud 57600 -- "${CLI_UPLOAD[@]}")" 5)
bare_paced=$(field "$(upload --baud 57600 -- "${BARE_UPLOAD[@]}")" 5)
echo "  vardex-cli ${cli_paced} s, bare loop ${bare_paced} s: ratio $(ratio "$cli_paced" "$bare_paced")"

echo "simulated USB adapter at 57600 baud: TIOCMGET costs 1 ms, latency timer 16 ms until lowered:"
adapter() { # REFUSE
    : >"$WORK/adapter.log"
    upload --baud 57600 --latency-ms 16 --latency-state "$WORK/adapter.log" -- \
        env LD_PRELOAD="$WORK/fake_adapter.so" VARDEX_FAKE_ADAPTER_LOG="$WORK/adapter.log" \
        VARDEX_FAKE_ADAPTER_TIOCMGET_US=1000 VARDEX_FAKE_ADAPTER_REFUSE="$1" "${CLI_UPLOAD[@]}"
}
bare_1ms=$(field "$(upload --baud 57600 --latency-ms 1 -- "${BARE_UPLOAD[@]}")" 5)
on=$(field "$(adapter 0)" 5)
echo "  low-latency mode set: vardex-cli ${on} s, bare loop with a 1 ms timer ${bare_1ms} s: ratio $(ratio "$on" "$bare_1ms")"
echo "  the adapter saw: $(tr '\n' ' ' <"$WORK/adapter.log")"
off=$(field "$(adapter 1)" 5)
echo "  driver refusing low-latency mode: vardex-cli ${off} s; low-latency gain $(ratio "$off" "$on") x"
