#!/usr/bin/env python3
"""A stand-in generator service for the resumed-download benchmark.

Usage: cut_download_service.py ARCHIVE [--cuts OFFSET,OFFSET...] [--no-ranges]

One job that is finished at once; its archive is ARCHIVE, sent with
sendfile(2) so that the server is not what is measured. With --cuts, each
download of the archive is cut (the connection closed) when the bytes sent
reach the next offset: a download that starts from byte 0 takes the first
cut, its continuations the following ones. Ranges ("Range: bytes=N-" with a
matching If-Range, or none) are answered with 206 unless --no-ranges, which
also leaves out Accept-Ranges. Prints its base URL on one line, then serves
until killed; each archive answer writes "body FROM TO" (the bytes it sent)
to standard error.
"""
import argparse
import http.server
import json
import os
import sys
import threading

ETAG = '"bench-archive-1"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("--cuts", default="")
    parser.add_argument("--no-ranges", action="store_true")
    args = parser.parse_args()
    cuts = [int(c) for c in args.cuts.split(",") if c]
    size = os.path.getsize(args.archive)
    lock = threading.Lock()
    pending = []  # the cuts the download in progress has still to take

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def send_json(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            host = self.headers["Host"]
            self.send_json(202, {"job": {"id": "bench", "url": f"http://{host}/files/sdk.zip"}})

        def do_GET(self):
            if self.path.endswith("/status"):
                return self.send_json(200, {"status": "FINISHED"})
            start = 0
            asked = self.headers.get("Range", "")
            if_range = self.headers.get("If-Range")
            if (not args.no_ranges and asked.startswith("bytes=") and asked.endswith("-")
                    and (if_range is None or if_range == ETAG)):
                start = int(asked[len("bytes="):-1])
            with lock:
                if start == 0:
                    pending[:] = cuts
                end = size
                while pending and pending[0] <= start:
                    pending.pop(0)
                if pending:
                    end = pending.pop(0)
            self.send_response(206 if start else 200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(size - start))
            self.send_header("ETag", ETAG)
            if not args.no_ranges:
                self.send_header("Accept-Ranges", "bytes")
            if start:
                self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
            self.end_headers()
            self.wfile.flush()
            offset = start
            with open(args.archive, "rb") as archive:
                while offset < end:
                    sent = os.sendfile(self.connection.fileno(), archive.fileno(), offset,
                                       end - offset)
                    if sent == 0:
                        break
                    offset += sent
            print(f"body {start} {offset}", file=sys.stderr, flush=True)
            if end < size:
                self.close_connection = True
                self.connection.shutdown(2)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
