#!/usr/bin/env python3
"""Per-exchange latency as the simulated device sees it, from `strace -ttt`
of the simulator: the time from each reply written to the pseudo-terminal
to the next bytes read from it, that is the host's turnaround.
Prints "p50_ms p99_ms count"."""
import re
import sys

CALL = re.compile(r'^(\d+\.\d+) (read|write)\((\d+), "(.*?)"(?:\.\.\.)?, \d+\)\s+= (-?\d+)')


def main(path):
    replied_at = None
    latencies = []
    for line in open(path, errors="replace"):
        m = CALL.match(line)
        if not m:
            continue
        when, call, data, result = float(m.group(1)), m.group(2), m.group(4), int(m.group(5))
        if result <= 0:
            continue
        if call == "write" and data.endswith("."):
            replied_at = when
        elif call == "read" and replied_at is not None:
            latencies.append(when - replied_at)
            replied_at = None
    if not latencies:
        sys.exit("no exchanges found in " + path)
    latencies.sort()

    def pick(p):
        return latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000

    print("%.3f %.3f %d" % (pick(0.50), pick(0.99), len(latencies)))


if __name__ == "__main__":
    main(sys.argv[1])
