#!/usr/bin/env python3
"""first_upload.py PORTS COMMAND...: runs COMMAND (an updater on PORTS ports)
until every port has shown its first "Upload" status line, then stops it;
prints the seconds from its start to the first port's and to the last
port's first upload."""
import signal
import subprocess
import sys
import time

ports = int(sys.argv[1])
start = time.monotonic()
process = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
seen = {}
for raw in process.stdout:
    text = raw.decode(errors="replace").rstrip("\n")
    label, _, status = text.rpartition("] ") if text.startswith("[") else ("", "", text)
    if status.startswith("Upload ") and label not in seen:
        seen[label] = time.monotonic() - start
        if len(seen) == ports:
            break
process.send_signal(signal.SIGTERM)
process.stdout.close()
process.wait()
if len(seen) < ports:
    sys.exit("only %d of %d ports began an upload" % (len(seen), ports))
print("%.3f %.3f" % (min(seen.values()), max(seen.values())))
