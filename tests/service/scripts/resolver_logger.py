#!/usr/bin/env python3
"""A resolver that answers nothing: it logs the name of every query it gets,
over UDP and TCP on ADDRESS:53, one per line in LOG, and refuses it.

usage: resolver_logger.py ADDRESS LOG
Prints "ready" once both sockets listen."""
import socket
import sys
import threading


def query_name(message):
    """The first question's name, from a DNS message."""
    labels, at = [], 12
    while at < len(message):
        length = message[at]
        if length == 0 or length & 0xC0:
            break
        labels.append(message[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels)


def refusal(message):
    """The same header with QR set and RCODE 5 (refused), question kept."""
    if len(message) < 12:
        return b""
    flags = (message[2] | 0x80, (message[3] & 0xF0) | 5)
    return message[:2] + bytes(flags) + message[4:]


def main():
    address, log_path = sys.argv[1], sys.argv[2]
    log = open(log_path, "a", buffering=1)
    lock = threading.Lock()

    def note(kind, message):
        with lock:
            log.write(f"{kind} {query_name(message)}\n")

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((address, 53))
    tcp.listen(16)

    def serve_udp():
        while True:
            message, peer = udp.recvfrom(4096)
            note("udp", message)
            udp.sendto(refusal(message), peer)

    def serve_tcp():
        while True:
            conn, _ = tcp.accept()
            conn.settimeout(5)
            try:
                size = int.from_bytes(conn.recv(2), "big")
                message = b""
                while len(message) < size:
                    piece = conn.recv(size - len(message))
                    if not piece:
                        break
                    message += piece
                note("tcp", message)
                answer = refusal(message)
                conn.sendall(len(answer).to_bytes(2, "big") + answer)
            except OSError:
                pass
            finally:
                conn.close()

    threading.Thread(target=serve_udp, daemon=True).start()
    threading.Thread(target=serve_tcp, daemon=True).start()
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
