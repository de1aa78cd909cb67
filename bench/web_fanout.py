#!/usr/bin/env python3
"""The site page's event streams fanned out: 60 streams from four client
addresses (15 each, under the limit of 16) follow quorel-web-demo while it
publishes ten changes; prints how long it takes until every stream has heard
each one. Not a test: figures only.

    bench/web_fanout.py build/tests/quorel-web-demo tests/data/web
"""
import select
import socket
import subprocess
import sys
import time

STREAMS = 60


def main(demo_path, fixtures):
    demo = subprocess.Popen([demo_path, fixtures], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(demo.stdout.readline().split()[1])
    streams = []
    for i in range(STREAMS):
        s = socket.socket()
        s.bind((f"127.0.0.{1 + i // 15}", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n")
        streams.append(s)
    heard = {s: b"" for s in streams}

    def until_all_hear(marker):
        waiting = set(streams)
        start = time.monotonic()
        while waiting and time.monotonic() - start < 10:
            readable, _, _ = select.select(list(waiting), [], [], 1)
            for s in readable:
                heard[s] += s.recv(65536)
                if marker in heard[s]:
                    waiting.discard(s)
        return len(streams) - len(waiting)

    first = until_all_hear(b'"level":1')
    print(f"streams open with the first status: {first} of {STREAMS}")
    times = []
    for k in range(10):
        for s in streams:
            heard[s] = b""
        start = time.monotonic()
        demo.stdin.write("publish status-warning.json\n" if k % 2 == 0 else "publish status.json\n")
        demo.stdin.flush()
        got = until_all_hear(b'"level":2' if k % 2 == 0 else b'"level":1')
        times.append((time.monotonic() - start) * 1000)
        demo.stdout.readline()
        if got != STREAMS:
            print(f"only {got} of {STREAMS} streams heard publish {k}")
    times.sort()
    print(f"all {STREAMS} streams heard each publish: {times[len(times) // 2]:.1f} ms median, {times[-1]:.1f} ms max")
    for s in streams:
        s.close()
    demo.stdin.close()
    demo.wait()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
