#!/usr/bin/env python3
"""first_byte.py COMMAND...: a device on a pseudo-terminal that says "%"
every millisecond, as a boot loader announces itself; starts COMMAND with
@PTY@ replaced by the line, and prints the milliseconds from its start to
the first byte it sends back (its answer "%"). The command is then stopped."""
import os
import pty
import select
import signal
import subprocess
import sys
import time
import tty

master, slave = pty.openpty()
tty.setraw(slave)
line = os.ttyname(slave)
command = [word.replace("@PTY@", line) for word in sys.argv[1:]]
start = time.monotonic()
process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
answered = None
while answered is None and time.monotonic() - start < 10:
    try:
        os.write(master, b"%")
    except OSError:
        pass
    ready, _, _ = select.select([master], [], [], 0.001)
    if ready:
        try:
            if os.read(master, 256):
                answered = time.monotonic()
        except OSError:
            pass
process.send_signal(signal.SIGTERM)
process.wait()
if answered is None:
    sys.exit("no answer from " + " ".join(command))
print("%.1f" % ((answered - start) * 1000))
