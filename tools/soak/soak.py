#!/usr/bin/python3
"""Fault-injection soak of segfetch against the scripted HTTP peer.

Runs N downloads of files of awkward sizes. Before each run the peer gets a
queue of one-request rules chosen at random (each request, the probe's and
every connection's, takes the next rule), then a clean rule for the rest.
The faults: a body cut short at a random byte with its Content-Length and
without one, the Range ignored, a 206 that starts elsewhere, a connection
limit (403 beyond it; the probe is alone), a burst of 500s, 503 with
Retry-After, a stall beyond the time-out, a slow drip, a trickle of single
bytes, a chunked body cut at a random byte, one without its last chunk, one
with an unreadable size line, chunked with a Content-Length beside it, a
connection closed inside the head, and a failed probe (the first request
refused, cut, stalled, cut inside its head or answered 5xx). Some runs kill
segfetch with SIGKILL at a random moment and run it again; between the two
runs the segment file may be deleted or cut short, or the served file
replaced. Framing runs serve the file whole (Range ignored, so its size is
unknown) with one framing fault on every answer: such a run can only fail,
and an exit 0 is a wrong success.

Every run must end either with exit 0 and an output whose SHA-256 equals the
served file's (correct), or with exit 1, an error line ("segfetch: <what,
where and why> (error <code>)") and no output file (failed, with that line as
its reason). Prints one line per broken run, the reasons of the failures with their counts and, last:
    soak: R runs, K correct, C corrupted, W wrong successes, E failed, F faults injected
Exits 1 when a run was corrupted, succeeded wrongly, hung, crashed or failed
without a clear error; a broken run reproduces alone with --seed S --only INDEX.
"""

import argparse
import collections
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEER = os.path.join(ROOT, "tools", "peers", "http_peer.py")
MIB = 1024 * 1024

# Sizes with their weights: the edges of the 8 KiB write request, files
# smaller than the connection count, and a few large ones.
SIZES = [(0, 3), (1, 3), (3, 3), (7, 2), (8191, 3), (8192, 3), (8193, 3), (65537, 2),
         (3 * MIB + 123, 2), (20 * MIB + 7, 1)]

# segfetch's exit statuses of a failed download (2 is a usage error).
FAILURE_STATUSES = {1} | set(range(3, 12))
TIMEOUT_MS = 1500        # segfetch --timeout (given in seconds): a stall must end by it
# segfetch's line for a failed download: what, where and why, then the code.
CLEAR_ERROR = re.compile(r"^segfetch: .+ \(error -?\d+\)$")


class Peer:
    """The scripted HTTP peer as a child process."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", PEER, "--port", "0"],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            raise RuntimeError("the peer did not start")
        self.port = int(line[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def control(self, target, body=b""):
        request = urllib.request.Request(self.url(target), data=body, method="POST")
        with urllib.request.urlopen(request, timeout=30) as answer:
            if answer.status != 200:
                raise RuntimeError("peer control %s: %d" % (target, answer.status))

    def add_rule(self, path, lines):
        self.control("/__rules?append=1&path=" + urllib.parse.quote(path),
                     "\n".join(lines).encode("utf-8"))

    def reset(self):
        self.control("/__release")
        self.control("/__reset")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Soak:
    def __init__(self, arguments):
        self.args = arguments
        self.random = None
        self.peer = Peer()
        self.work = tempfile.mkdtemp(prefix="segfetch-soak-", dir=arguments.work)
        self.runs = 0
        self.faults = 0
        self.corrupted = 0
        self.wrong = 0  # exit 0 where every answer was faulty
        self.errors = 0
        self.correct = 0
        self.error_texts = collections.Counter()
        self.broken = 0  # hung, crashed or failed without a clear error
        # Whether this segfetch drops connections slower than a minimum speed.
        help_text = subprocess.run([arguments.segfetch, "--help"], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True).stdout
        self.min_speed = "--min-speed" in help_text

    # -- served files -------------------------------------------------------

    def pick_size(self):
        sizes = [s for s, _ in SIZES if s <= self.args.max_mib * MIB]
        weights = [w for s, w in SIZES if s <= self.args.max_mib * MIB]
        return self.random.choices(sizes, weights)[0]

    def make_file(self, name, size):
        path = os.path.join(self.work, name)
        with open(path, "wb") as out:
            left = size
            while left > 0:
                chunk = min(left, MIB)
                out.write(self.random.getrandbits(8 * chunk).to_bytes(chunk, "little"))
                left -= chunk
        return path, self.digest(path)

    @staticmethod
    def digest(path):
        with open(path, "rb") as source:
            return hashlib.sha256(source.read()).hexdigest()

    # -- faults -------------------------------------------------------------

    FAULT_KINDS = ["drop", "drop_no_length", "ignore_range", "shift", "forbidden", "burst500",
                   "unavailable", "stall", "drip", "trickle", "chunked_cut", "chunked_no_end",
                   "chunk_size_bad", "chunked_and_length", "head_cut"]
    PROBE_FAULT_KINDS = ["drop", "drop_no_length", "burst500", "unavailable", "stall", "head_cut"]
    # Size lines a decoder must refuse whatever the body's length.
    BAD_SIZE_LINES = ["zz", "-5", "ffffffffffffffff", "00000000000000001", "5x", "5\\n",
                      "1;" + "x" * 5000]
    FRAMING_KINDS = ["chunked_cut", "chunked_no_end", "chunk_size_bad", "chunk_size_beyond",
                     "chunked_and_length", "head_cut"]

    def framing_fault(self, size, kind):
        """Rule lines of a fault in how an answer frames its body."""
        chunk = self.random.choice([1, 7, 4096, 65536])
        chunks = (size + chunk - 1) // chunk
        wire = sum(len("%x" % min(chunk, size - at)) + 4 + min(chunk, size - at)
                   for at in range(0, size, chunk)) + 5
        lines = ["chunked=%d" % chunk]
        if kind == "chunked_cut":
            return lines + ["drop_after=%d" % self.random.randint(0, wire - 1)]
        if kind == "chunked_no_end":
            return lines + ["chunk_last=omit"]
        if kind == "chunk_size_bad" and chunks > 0:
            # A line that cannot be read, or a size smaller than the data.
            bad = self.BAD_SIZE_LINES + (["%x" % (min(chunk, size) - 1)] if size > 1 else [])
            return lines + ["chunk_size=" + self.random.choice(bad)]
        if kind == "chunk_size_beyond" and chunks > 0:
            return lines + ["chunk_size=%x" % (size + self.random.randint(1, 1 << 40))]
        if kind == "chunked_and_length":
            return lines + ["content_length=%d" % self.random.randint(0, size)]
        # The head ends after the status line or before one of its fields.
        lines = lines if self.random.random() < 0.5 else []
        return lines + ["head_cut=" + self.random.choice(["status", "Date", "Server"])]

    def fault_rule(self, size, kinds=None, room=4):
        """One rule answering one request (or a burst of at most room
        requests), and its name."""
        kind = self.random.choice(kinds or self.FAULT_KINDS)
        if kind == "drop":
            return kind, ["drop_after=%d" % self.random.randint(0, max(0, size)), "count=1"]
        if kind == "drop_no_length":
            # The end of the body is the end of the connection: only the
            # planned size tells that it is short.
            return kind, ["content_length=omit",
                          "drop_after=%d" % self.random.randint(0, max(0, size)), "count=1"]
        if kind == "ignore_range":
            return kind, ["ranges=ignore", "count=1"]
        if kind == "shift":
            return kind, ["range_shift=%d" % self.random.randint(1, 5000), "count=1"]
        if kind == "forbidden":
            # A server that limits connections: answers beyond the limit get
            # 403. The probe is alone on the server and is never refused.
            return kind, ["max_concurrent=%d" % self.random.randint(1, 3)]
        if kind == "burst500":
            return kind, ["status=500", "count=%d" % self.random.randint(1, min(4, room))]
        if kind == "unavailable":
            return kind, ["status=503", "header=Retry-After: %d" % self.random.randint(0, 1),
                          "count=%d" % self.random.randint(1, min(2, room))]
        if kind == "stall":
            return kind, ["stall=1", "count=1"]
        if kind in self.FRAMING_KINDS:
            return kind, self.framing_fault(size, kind) + ["count=1"]
        if kind == "trickle":
            if self.min_speed:
                # Single bytes far below the minimum speed, until the
                # connection is dropped for it.
                return kind, ["drip=1,400", "count=1"]
            return kind, ["drip=1,20", "drop_after=%d" % self.random.randint(1, 100), "count=1"]
        # A slow drip that ends in a drop, so a large file does not take minutes.
        return kind, ["drip=%d,%d" % (self.random.choice([512, 4096]), self.random.randint(1, 20)),
                      "drop_after=%d" % self.random.randint(0, 64 * 1024), "count=1"]

    def script(self, path, file_path, size, fault_count, clean_extra=None):
        """Queues random fault rules that fail fault_count requests in all,
        then the clean file.
        The first rule answers the probe, which gets only faults that pass
        (a failed probe). A connection limit applies to the clean file."""
        kinds = []
        limit = []
        stalled = False
        failing = 0  # requests the faults fail, a burst counted in full
        while failing < fault_count:
            choices = self.PROBE_FAULT_KINDS if not kinds else self.FAULT_KINDS
            if stalled or limit:
                # The peer counts a stalled answer as a connection until it
                # is released, long after the client gave up on it: with a
                # limit it would refuse every connection for minutes.
                choices = [k for k in choices if k not in ("forbidden", "stall")]
            kind, lines = self.fault_rule(size, choices, fault_count - failing)
            counts = [int(line[6:]) for line in lines if line.startswith("count=")]
            failing += counts[0] if counts else 1
            stalled = stalled or kind == "stall"
            kinds.append(kind)
            if kind == "forbidden":
                limit = lines
                continue
            self.peer.add_rule(path, ["file=" + file_path] + lines)
        self.peer.add_rule(path, ["file=" + file_path] + (clean_extra or []) + limit)
        self.faults += len(kinds)
        return kinds

    def damage_segment_file(self, folder):
        """Between two runs: the segment file deleted or cut short. Returns
        the name of the fault, or None when there was no segment file."""
        path = os.path.join(folder, "out.bin.qvsegment_7")
        if not os.path.isfile(path):
            return None
        if self.random.random() < 0.5:
            os.remove(path)
            return "segment file deleted"
        size = os.path.getsize(path)
        with open(path, "r+b") as segment:
            segment.truncate(self.random.randint(0, size))
        return "segment file cut short"

    # -- one segfetch run ---------------------------------------------------

    def command(self, url, folder, name, connections, retries):
        liveness = ["--min-speed", "64", "--min-speed-time", "2"] if self.min_speed else []
        return [self.args.segfetch, "-q", "-d", folder, "-o", name, "-n", str(connections),
                "--retries", str(retries), "--retry-wait", "0.02", "--timeout", str(TIMEOUT_MS / 1000),
                "--task-id", "7"] + liveness + [url]

    def run_segfetch(self, command, kill_after=None):
        """(exit code, stdout, stderr); exit None when it hung."""
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, errors="replace")
        if kill_after is not None:
            try:
                process.wait(kill_after)
            except subprocess.TimeoutExpired:
                process.send_signal(signal.SIGKILL)
        try:
            out, err = process.communicate(timeout=self.args.run_limit)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            return None, out, err
        return process.returncode, out, err

    def judge(self, label, code, out, err, folder, name, digest, earlier=()):
        """Checks one finished run against the promise; True when it kept it.
        earlier: digests of outputs a killed run may have completed before."""
        expected = os.path.join(folder, name)
        if code is None:
            self.broken += 1
            return self.report(label, "HUNG (still running after %ds)" % self.args.run_limit, err)
        if code < 0:
            self.broken += 1
            return self.report(label, "CRASHED with signal %d" % -code, err)
        if code == 0:
            lines = out.strip().splitlines()
            path = lines[-1] if lines else ""
            if os.path.dirname(os.path.abspath(path)) != os.path.abspath(folder):
                self.corrupted += 1
                return self.report(label, "CORRUPTED: reported output %r is not in %s" %
                                   (path, folder), err)
            if not os.path.isfile(path):
                self.corrupted += 1
                return self.report(label, "CORRUPTED: reported output %r is missing" % path, err)
            got = self.digest(path)
            if got != digest:
                self.corrupted += 1
                return self.report(label, "CORRUPTED: %s has SHA-256 %s, served %s (%d bytes)" %
                                   (path, got, digest, os.path.getsize(path)), err)
            self.correct += 1
            return True
        self.errors += 1
        texts = [line for line in err.splitlines() if CLEAR_ERROR.match(line)]
        reason = "exit %d without an error line" % code
        if texts:
            reason = re.sub(r"127\.0\.0\.1:\d+/f\d+", "127.0.0.1:PORT/fN", texts[-1])
            reason = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", reason)
        self.error_texts[reason] += 1
        if os.path.exists(expected) and self.digest(expected) not in earlier:
            self.corrupted += 1
            return self.report(label, "CORRUPTED: exit %d but %s exists" % (code, expected), err)
        if code not in FAILURE_STATUSES or not texts:
            self.broken += 1
            return self.report(label, "NO CLEAR ERROR: exit %d" % code, err)
        return True

    def report(self, label, what, err):
        print("soak: run %s: %s" % (label, what), flush=True)
        tail = err.strip().splitlines()[-3:]
        for line in tail:
            print("    stderr: " + line, flush=True)
        return False

    # -- the kinds of runs --------------------------------------------------

    def one_run(self, index):
        # Each run draws from its own generator, so --only replays it alone.
        self.random = random.Random("%d-%d" % (self.args.seed, index))
        mode = self.random.choices(["faults", "kill", "replace", "framing"], [6, 2, 2, 2])[0]
        size = self.pick_size()
        connections = self.random.randint(1, 10)
        retries = self.random.choice([2, 8, 8, 8])
        path = "/f%d.bin" % index
        folder = os.path.join(self.work, "run%d" % index)
        os.makedirs(folder)
        served, digest = self.make_file("served%d" % index, size)
        url = self.peer.url(path)
        command = self.command(url, folder, "out.bin", connections, retries)
        label = "%d (--seed %d --only %d, %s, %d bytes, -n %d, --retries %d" % (
            index, self.args.seed, index, mode, size, connections, retries)

        if mode == "framing":
            kind = self.random.choice(self.FRAMING_KINDS)
            lines = ["file=" + served, "ranges=ignore"] + self.framing_fault(size, kind)
            self.peer.add_rule(path, lines)
            self.faults += 1
            label += ", every answer: %s)" % " ".join(l for l in lines[1:] if len(l) < 80)
            code, out, err = self.run_segfetch(command)
            self.runs += 1
            self.peer.reset()
            if code == 0:
                self.wrong += 1
                self.report(label, "WRONG SUCCESS: exit 0 though every answer was faulty", err)
                os.remove(served)
                return
            self.finish(label, code, out, err, folder, digest, served)
            return
        earlier = ()
        if mode in ("kill", "replace"):
            # A slow first run, killed somewhere along the way.
            kinds = self.script(path, served, size, self.random.randint(0, min(3, retries - 1)),
                                ["drip=%d,5" % max(1, size // 200)])
            kill_after = self.random.uniform(0.02, 1.5)
            code, out, err = self.run_segfetch(command, kill_after)
            self.peer.reset()
            if code != -signal.SIGKILL:
                # It ended before the kill: that is the run to judge.
                self.runs += 1
                label += ", ended before the kill at %.2fs, faults %s)" % (kill_after, kinds)
                self.finish(label, code, out, err, folder, digest, served)
                return
            self.faults += 1
            label += ", killed after %.2fs, faults %s" % (kill_after, kinds)
            # A kill between the rename and the exit leaves a complete output.
            earlier = (digest,)
            if self.random.random() < 0.5:
                damage = self.damage_segment_file(folder)
                if damage is not None:
                    self.faults += 1
                    label += ", " + damage
            if mode == "replace":
                new_size = size if self.args.same_size_replace else self.pick_size()
                if new_size == size and not self.args.same_size_replace:
                    new_size = size + self.random.randint(1, 100)
                os.remove(served)
                served, digest = self.make_file("served%d" % index, new_size)
                size = new_size
                self.faults += 1
                label += ", replaced by %d bytes" % size
        # Never more faults than attempts: even a single connection that
        # meets them all must get through (the budget's end is tested apart).
        kinds = self.script(path, served, size, self.random.randint(0, min(8, retries - 1)))
        label += ", faults %s)" % kinds
        code, out, err = self.run_segfetch(command)
        self.runs += 1
        self.peer.reset()
        self.finish(label, code, out, err, folder, digest, served, earlier)

    def finish(self, label, code, out, err, folder, digest, served, earlier=()):
        kept = self.judge(label, code, out, err, folder, "out.bin", digest, earlier)
        if self.args.verbose:
            print("soak: run %s: exit %s" % (label, code), flush=True)
        if kept:
            shutil.rmtree(folder, ignore_errors=True)
        os.remove(served)

    def run(self):
        try:
            indexes = [self.args.only] if self.args.only is not None else range(self.args.runs)
            for index in indexes:
                self.one_run(index)
        finally:
            self.peer.stop()
            if self.corrupted == 0 and self.wrong == 0 and self.broken == 0 and not self.args.keep:
                shutil.rmtree(self.work, ignore_errors=True)
            else:
                print("soak: files kept in " + self.work, flush=True)
        for text, count in self.error_texts.most_common():
            print("soak: failed %4d x %s" % (count, text))
        if self.broken:
            print("soak: %d runs hung, crashed or failed without a clear error" % self.broken)
        print("soak: %d runs, %d correct, %d corrupted, %d wrong successes, %d failed, "
              "%d faults injected" % (self.runs, self.correct, self.corrupted, self.wrong,
                                      self.errors, self.faults), flush=True)
        return 1 if self.corrupted or self.wrong or self.broken else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("runs", type=int, help="number of downloads")
    parser.add_argument("--segfetch", required=True)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--max-mib", type=int, default=64, help="largest file size, MiB")
    parser.add_argument("--work", default=None, help="folder for the temporary files")
    parser.add_argument("--same-size-replace", action="store_true",
                        help="replace the served file by one of the same size")
    parser.add_argument("--keep", action="store_true", help="keep the files of every run")
    parser.add_argument("--run-limit", type=int, default=180,
                        help="seconds after which a run counts as hung")
    parser.add_argument("--only", type=int, default=None, help="run only this run index")
    parser.add_argument("-v", "--verbose", action="store_true")
    arguments = parser.parse_args()
    if arguments.seed is None:
        arguments.seed = random.SystemRandom().randint(1, 1 << 30)
    print("soak: seed %d" % arguments.seed, flush=True)
    return Soak(arguments).run()


if __name__ == "__main__":
    sys.exit(main())
