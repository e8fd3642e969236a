#!/usr/bin/env python3
"""How long localocr takes to answer a cheap request (the credential route) while many clients
hold connections: IDLE connections that never send a byte and SLOW ones that send a request head
one byte every half second (on the HTTP port; default 160 and 16, the service at its default
16 connection slots). Prints the time of each of ROUNDS credential requests, one a second, made
on a fresh connection each, before and under that load.

    bench/cheap_under_load.py [localocr binary] [idle] [slow] [rounds]
"""
import http.client
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/service/localocr")
idle_count = int(sys.argv[2]) if len(sys.argv) > 2 else 160
slow_count = int(sys.argv[3]) if len(sys.argv) > 3 else 16
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 10


def timed_request(port):
    start = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        conn.request("GET", "/bdocr/getapi.asp?mark=bdocr")
        status = conn.getresponse().status
        conn.close()
    except OSError as error:
        status = type(error).__name__
    return time.monotonic() - start, status


def measure(port, label):
    times = []
    for _ in range(rounds):
        took, status = timed_request(port)
        times.append(took)
        print(f"  {label}: {took * 1000:8.1f} ms  ({status})", flush=True)
        time.sleep(1)
    print(f"{label}: median {statistics.median(times) * 1000:.1f} ms, "
          f"max {max(times) * 1000:.1f} ms", flush=True)


with tempfile.TemporaryDirectory() as work:
    service = subprocess.Popen([binary, "--http", "0", "--https", "0", "--workers", "2",
                                "--engine", "tesseract", "--state", os.path.join(work, "state")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        banner = ""
        while "ready" not in banner:
            line = service.stdout.readline()
            if not line:
                sys.exit("localocr did not start")
            banner += line
        port = int(re.search(r"^http: .*:(\d+)$", banner, re.M).group(1))
        measure(port, "no load")

        held = []
        for _ in range(idle_count):
            held.append(socket.create_connection(("127.0.0.1", port)))
        slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(slow_count)]
        done = threading.Event()

        def trickle():
            head = b"GET /bdocr/getapi.asp?mark=bdocr HTTP/1.1\r\nHost: x\r\n"
            step = 0
            while not done.is_set():
                for conn in slow:
                    try:
                        conn.send(head[step % len(head):step % len(head) + 1])
                    except OSError:
                        pass
                step += 1
                done.wait(0.5)

        thread = threading.Thread(target=trickle)
        thread.start()
        time.sleep(1)
        measure(port, f"{idle_count} idle + {slow_count} slow-header connections")
        done.set()
        thread.join()
        for conn in held + slow:
            conn.close()
    finally:
        service.terminate()
        service.wait(30)
