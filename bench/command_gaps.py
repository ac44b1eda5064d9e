#!/usr/bin/env python3
"""command_gaps.py TRACE: from a vardex-cli --trace file, the time from each
reply of the device to the command that follows it (anything sent but a
HEX record or the handshake's "%"): prints the median and the count in ms."""
import sys

gaps = []
last_received = None
for line in open(sys.argv[1], errors="replace"):
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) < 3 or not parts[0].isdigit():
        continue
    when, direction, data = int(parts[0]), parts[1], parts[2]
    if direction == "<":
        last_received = when
    elif direction == ">" and last_received is not None:
        if not data.startswith(":") and data != "%":
            gaps.append((when - last_received) / 1000)
        last_received = None
if not gaps:
    sys.exit("no commands in " + sys.argv[1])
gaps.sort()
print("%.2f %d" % (gaps[len(gaps) // 2], len(gaps)))
