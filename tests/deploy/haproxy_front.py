#!/usr/bin/env python3
"""The stack's front (deploy/haproxy/haproxy.cfg, before one localocr) against slow and greedy
clients, all on loopback: a request head trickling a line every 2 s and a TLS client that never
begins its handshake are cut off; and while one client address holds 4150 connections with
unfinished heads (more than the front's 4096), another address still gets /healthz through both
ports. Prints what it saw; exits 1 on the first property that does not hold.
  haproxy_front.py --plain PORT --tls PORT --cafile CERT"""
import argparse
import resource
import socket
import ssl
import sys
import time

ATTACKER, PROBE = "127.0.0.1", "127.0.0.2"


def connect(port, source, timeout=10):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def peer_closed(s):
    """True once the front has closed (or reset) the connection; does not wait."""
    s.setblocking(False)
    try:
        return s.recv(65536) == b"" or peer_closed(s)
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        s.setblocking(True)


def healthz(port, source, cafile=None):
    """The status of GET /healthz through the front, or an error's text."""
    try:
        s = connect(port, source, timeout=5)
        if cafile:
            context = ssl.create_default_context(cafile=cafile)
            s = context.wrap_socket(s, server_hostname="127.0.0.1")
        s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        reply = b""
        while b"\r\n" not in reply:
            data = s.recv(4096)
            if not data:
                break
            reply += data
        s.close()
        return int(reply.split(b" ")[1]) if reply.startswith(b"HTTP/1.") else "no reply"
    except (OSError, ValueError) as e:
        return f"{type(e).__name__}: {e}"


def fail(what):
    print(f"FAILED: {what}", file=sys.stderr)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plain", type=int, required=True)
    parser.add_argument("--tls", type=int, required=True)
    parser.add_argument("--cafile", required=True)
    args = parser.parse_args()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    # A head trickling one line every 2 s, for at most 30 s.
    slow = connect(args.plain, ATTACKER)
    slow.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    start = time.monotonic()
    while not peer_closed(slow) and time.monotonic() - start < 30:
        time.sleep(2)
        try:
            slow.sendall(b"X-Slow: 1\r\n")
        except OSError:
            break
    held = time.monotonic() - start
    print(f"a head trickling a line every 2 s was held {held:.1f} s")
    if held >= 30:
        fail("the front keeps a request head that never ends")

    # A TLS client that never begins its handshake, for at most 30 s.
    silent = connect(args.tls, ATTACKER)
    start = time.monotonic()
    while not peer_closed(silent) and time.monotonic() - start < 30:
        time.sleep(1)
    held = time.monotonic() - start
    print(f"a TLS connection sending nothing was held {held:.1f} s")
    if held >= 30:
        fail("the front keeps a TLS connection that never begins its handshake")

    # One address opens 4150 connections, half to each port, each with an unfinished head.
    greedy = []
    for i in range(4150):
        port = args.plain if i % 2 == 0 else args.tls
        try:
            s = connect(port, ATTACKER, timeout=2)
            if port == args.plain:
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            greedy.append((port, s))
        except OSError:
            pass
    time.sleep(1)
    kept = {port: sum(1 for p, s in greedy if p == port and not peer_closed(s))
            for port in (args.plain, args.tls)}
    print(f"of 4150 connections from one address the front kept {kept[args.plain]} (plain)"
          f" and {kept[args.tls]} (TLS)")
    plain = healthz(args.plain, PROBE)
    secure = healthz(args.tls, PROBE, args.cafile)
    print(f"meanwhile /healthz from another address: plain {plain}, TLS {secure}")
    if plain != 200 or secure != 200:
        fail("one client's connections kept another from the front")
    if max(kept.values()) > 64:
        fail("one address holds more than 64 connections to a port")
    for _, s in greedy:
        s.close()
    print("passed")


main()
