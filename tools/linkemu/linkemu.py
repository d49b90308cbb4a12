#!/usr/bin/python3
"""A network path in user space, for benchmarks and tests.

A TCP proxy on a loopback port (0: any free one) that forwards every
connection to HOST:PORT as if a slower, longer path lay between: it prints
"PORT <n>" on its standard output once it accepts connections.

What the path does to the bytes from the server to the client:
  - a rate per TCP connection (--conn-rate) and a rate shared by all
    connections (--link-rate), each a token bucket: the bottleneck, where the
    bytes queue;
  - then a one-way delay (half of --rtt-ms) per chunk: propagation.
The bytes from the client to the server are delayed the same way (not paced:
requests are small). A new connection also pays the handshake: the client's
first bytes reach the server one round trip plus one way after the accept,
as over a real path (the proxy's accept itself is immediate on loopback).

Every buffer is bounded (--buffer bytes per connection and direction, plus
what the delay holds in flight), so a sender faster than the path is pushed
back through TCP instead of the proxy buffering the file.

Rates are bytes per second with an optional K, M or G suffix (powers of
1024): "4M" is 4 MiB/s; 0 or absent means no limit.

Usage: linkemu.py --listen PORT --to HOST:PORT [--rtt-ms MS]
                  [--conn-rate RATE] [--link-rate RATE] [--buffer BYTES]
"""

import argparse
import asyncio
import collections
import signal
import socket
import sys
import time

CHUNK = 16 * 1024


def parse_rate(text):
    text = text.strip().upper()
    scale = {"K": 1024, "M": 1024**2, "G": 1024**3}.get(text[-1:], 1)
    if text[-1:] in "KMG":
        text = text[:-1]
    return float(text) * scale


class TokenBucket:
    """Paces bytes at `rate` per second, with `burst` bytes of allowance.

    Takers queue on one lock, so a shared bucket serves its connections in
    turn (chunk by chunk) and each gets a fair share."""

    def __init__(self, rate, burst):
        self.rate = rate
        self.burst = burst
        self.tokens = burst
        self.stamp = time.monotonic()
        self.lock = asyncio.Lock()

    async def take(self, n):
        if self.rate <= 0:
            return
        async with self.lock:
            now = time.monotonic()
            self.tokens = min(self.burst, self.tokens + (now - self.stamp) * self.rate)
            self.stamp = now
            self.tokens -= n
            if self.tokens < 0:
                # In debt: the chunk leaves once the bucket has paid for it.
                await asyncio.sleep(-self.tokens / self.rate)


class BoundedQueue:
    """A FIFO of chunks holding at most `limit` bytes (one chunk always fits)."""

    def __init__(self, limit):
        self.limit = limit
        self.items = collections.deque()
        self.bytes = 0
        self.changed = asyncio.Condition()

    async def put(self, item, size):
        async with self.changed:
            await self.changed.wait_for(lambda: self.bytes == 0 or self.bytes + size <= self.limit)
            self.items.append((item, size))
            self.bytes += size
            self.changed.notify_all()

    async def get(self):
        async with self.changed:
            await self.changed.wait_for(lambda: self.items)
            item, size = self.items.popleft()
            self.bytes -= size
            self.changed.notify_all()
            return item


class Link:
    def __init__(self, args):
        self.target_host, port = args.to.rsplit(":", 1)
        self.target_port = int(port)
        self.one_way = args.rtt_ms / 2000.0
        self.rtt = args.rtt_ms / 1000.0
        self.conn_rate = parse_rate(args.conn_rate)
        self.link_rate = parse_rate(args.link_rate)
        self.buffer = args.buffer
        self.shared = TokenBucket(self.link_rate, self.burst_of(self.link_rate))

    @staticmethod
    def burst_of(rate):
        # About 5 ms at the rate, at least one chunk.
        return max(CHUNK, rate * 0.005)

    def in_flight_limit(self):
        # What the delay holds: the path's rate times the one-way delay, with
        # room to spare, so that propagation alone never throttles.
        rates = [r for r in (self.conn_rate, self.link_rate) if r > 0]
        rate = min(rates) if rates else 256 * 1024**2
        return int(rate * self.one_way * 2) + 4 * CHUNK

    async def pump(self, reader, writer, buckets, not_before):
        """Moves one direction: read, pace, delay, write."""
        paced = BoundedQueue(self.buffer)
        flying = BoundedQueue(self.in_flight_limit())

        async def read():
            try:
                while True:
                    data = await reader.read(CHUNK)
                    await paced.put(data, max(len(data), 1))
                    if not data:
                        return
            except (ConnectionError, OSError):
                await paced.put(b"", 1)

        async def pace():
            while True:
                data = await paced.get()
                for bucket in buckets:
                    await bucket.take(len(data))
                release = max(time.monotonic(), not_before) + self.one_way
                await flying.put((release, data), max(len(data), 1))
                if not data:
                    return

        async def deliver():
            try:
                while True:
                    release, data = await flying.get()
                    wait = release - time.monotonic()
                    if wait > 0:
                        await asyncio.sleep(wait)
                    if not data:
                        if writer.can_write_eof():
                            writer.write_eof()
                        return
                    writer.write(data)
                    await writer.drain()
            except (ConnectionError, OSError):
                pass

        tasks = [asyncio.ensure_future(t()) for t in (read, pace, deliver)]
        try:
            await tasks[2]
        finally:
            for task in tasks:
                task.cancel()

    async def serve(self, client_reader, client_writer):
        accepted = time.monotonic()
        try:
            server_reader, server_writer = await asyncio.open_connection(
                self.target_host, self.target_port)
        except OSError:
            client_writer.close()
            return
        # The kernel's own buffer on the way in is part of the bound too: the
        # server is pushed back once about --buffer bytes wait at the path.
        sock = server_writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.buffer)
        own = TokenBucket(self.conn_rate, self.burst_of(self.conn_rate))
        up = self.pump(client_reader, server_writer, [], accepted + self.rtt)
        down = self.pump(server_reader, client_writer, [own, self.shared], 0.0)
        try:
            await asyncio.gather(up, down)
        finally:
            for writer in (client_writer, server_writer):
                writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", type=int, default=0)
    parser.add_argument("--to", required=True, help="HOST:PORT of the server")
    parser.add_argument("--rtt-ms", type=float, default=0.0)
    parser.add_argument("--conn-rate", default="0")
    parser.add_argument("--link-rate", default="0")
    parser.add_argument("--buffer", type=int, default=256 * 1024,
                        help="bytes queued per connection and direction before the path")
    args = parser.parse_args()
    link = Link(args)
    server = await asyncio.start_server(link.serve, "127.0.0.1", args.listen, backlog=128)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
