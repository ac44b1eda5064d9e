#!/usr/bin/env python3
"""stamp_lines.py FIFO: makes FIFO, says "ready" on stdout, then copies what
is written to FIFO to stdout, each line prefixed with the monotonic clock
(in seconds) at which it arrived. Runs until killed."""
import os
import sys
import time

fifo = sys.argv[1]
os.mkfifo(fifo)
# Read-write: opening does not wait for a writer, and a writer's end is no end.
source = os.open(fifo, os.O_RDWR)
os.write(1, b"ready\n")
pending = b""
while True:
    chunk = os.read(source, 65536)
    now = time.monotonic()
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        os.write(1, b"%.6f %s\n" % (now, line))
