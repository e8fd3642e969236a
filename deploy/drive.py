#!/usr/bin/env python3
"""Drives recognition requests at a localocr address the way the desktop program does: the
credentials from the credential route, one access token, then the samples posted over and over
from several connections, each reply checked against the first, which is checked against the
sample's text. Prints one JSON summary. Used by the cluster test and the benchmark.

  drive.py --host 127.0.0.1 --http 8780 --https 8743 --cafile cert.pem --connections 4 --seconds 30

With --kill-file, a file holding the epoch times before a replica was killed and after it was gone
(one a line), the summary also counts the requests in flight between them and splits the failures
into those and the rest.
"""
import argparse, base64, http.client, json, os, ssl, statistics, sys, threading, time, urllib.parse

SAMPLES = ("receipt.jpg", "prose.jpg", "sign.bmp", "notice.png")


def points(text):
    return [c for c in text if not c.isspace()]


def error_rate(got, expected):
    a, b = points(got), points(expected)
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            up = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = up
    return row[len(b)] / max(1, len(b))


class Target:
    def __init__(self, args):
        self.args = args
        self.context = None
        if args.cafile:
            self.context = ssl.create_default_context(cafile=args.cafile)

    def connect(self, secure):
        if secure and self.context:
            return http.client.HTTPSConnection(self.args.host, self.args.https, timeout=self.args.timeout,
                                               context=self.context)
        return http.client.HTTPConnection(self.args.host, self.args.http, timeout=self.args.timeout)

    def get(self, path, secure):
        connection = self.connect(secure)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            connection.close()


def form(picture):
    return ("image=" + urllib.parse.quote(base64.b64encode(picture).decode(), safe="")).encode()


def words(body):
    reply = json.loads(body)
    if "words_result" not in reply:
        raise ValueError(body[:200])
    return "\n".join(entry["words"] for entry in reply["words_result"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--http", type=int, default=8780)
    parser.add_argument("--https", type=int, default=8743)
    parser.add_argument("--cafile", help="certificate to trust; then token and recognitions go over HTTPS")
    parser.add_argument("--samples", default=os.path.join(os.path.dirname(__file__), "..", "samples"))
    parser.add_argument("--connections", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--max-error-rate", type=float, default=0.05)
    parser.add_argument("--kill-file")
    args = parser.parse_args()

    target = Target(args)
    secure = bool(args.cafile)
    status, body = target.get("/bdocr/getapi.asp?mark=bdocr", False)
    fields = body.split("!=!")
    if status != 200 or len(fields) < 5:
        sys.exit(f"no credentials: {status} {body[:200]}")
    client_id, client_secret = fields[2], fields[4]
    status, body = target.get("/oauth/2.0/token?" + urllib.parse.urlencode(
        {"grant_type": "client_credentials", "client_id": client_id, "client_secret": client_secret}), secure)
    if status != 200:
        sys.exit(f"no token: {status} {body[:200]}")
    path = "/rest/2.0/ocr/v1/general_basic?access_token=" + json.loads(body)["access_token"]
    headers = {"Content-Type": "application/x-www-form-urlencoded"}

    bodies, reference = {}, {}
    for name in SAMPLES:
        with open(os.path.join(args.samples, name), "rb") as f:
            bodies[name] = form(f.read())
        with open(os.path.join(args.samples, os.path.splitext(name)[0] + ".txt"), encoding="utf-8") as f:
            expected = f.read()
        connection = target.connect(secure)
        connection.request("POST", path, bodies[name], headers)
        response = connection.getresponse()
        text = words(response.read().decode())
        connection.close()
        rate = error_rate(text, expected)
        if rate > args.max_error_rate:
            sys.exit(f"{name}: character error rate {rate:.3f}:\n{text}")
        reference[name] = text

    records = []  # (start, end, ok, what)
    lock = threading.Lock()
    stop_at = time.time() + args.seconds

    def work(index):
        connection = None
        n = index
        while time.time() < stop_at:
            name = SAMPLES[n % len(SAMPLES)]
            n += 1
            start = time.time()
            what = "ok"
            try:
                if connection is None:
                    connection = target.connect(secure)
                connection.request("POST", path, bodies[name], headers)
                response = connection.getresponse()
                body = response.read().decode()
                if response.status != 200:
                    what = f"status {response.status}"
                elif words(body) != reference[name]:
                    what = "wrong text"
                if response.getheader("Connection", "").lower() == "close":
                    connection.close()
                    connection = None
            except Exception as e:  # a refused, reset or timed-out connection is a failed request
                what = f"{type(e).__name__}: {e}"
                if connection is not None:
                    connection.close()
                connection = None
            with lock:
                records.append((start, time.time(), what == "ok", what))
        if connection is not None:
            connection.close()

    began = time.time()
    threads = [threading.Thread(target=work, args=(i,)) for i in range(args.connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    took = time.time() - began

    latencies = sorted((end - start) * 1000 for start, end, ok, _ in records if ok)
    failures = [r for r in records if not r[2]]
    summary = {
        "connections": args.connections,
        "requests": len(records),
        "ok": len(records) - len(failures),
        "failed": len(failures),
        "seconds": round(took, 2),
        "requests_per_second": round((len(records) - len(failures)) / took, 2),
        "median_ms": round(statistics.median(latencies)) if latencies else None,
        "p99_ms": round(latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]) if latencies else None,
        "failures": sorted({r[3] for r in failures}),
    }
    if args.kill_file and os.path.exists(args.kill_file):
        # The kill file holds the time before the kill was sent and, once the replica is gone,
        # the time after: a request sent in between may still have reached it.
        with open(args.kill_file) as f:
            times = [float(line) for line in f.read().split()]
        sent, gone = times[0], times[-1]

        def at_kill(record):
            return record[0] <= gone and record[1] >= sent

        in_flight = [r for r in records if at_kill(r)]
        summary["in_flight_at_kill"] = len(in_flight)
        summary["failed_in_flight_at_kill"] = sum(1 for r in in_flight if not r[2])
        summary["failed_otherwise"] = sum(1 for r in failures if not at_kill(r))
    print(json.dumps(summary))


if __name__ == "__main__":
    main()
