"""Helpers of the network tempo session's tests and benchmarks: a private network namespace, a
dummy JACK server, LinkHut on a pseudo-terminal, the real binary in tmux (the shared session
helper) with a pseudo-terminal as its MIDI cable. Nothing here touches the machine's own network: every process of the session runs
in a network namespace of the run's own, with only loopback in it."""
import os
import pty
import select
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from jack_server import JackServer as DummyJackServer  # noqa: E402
from tmux_session import TmuxSession, write_test_config  # noqa: E402

SKIP = 77  # as tmux_session's
INSIDE = "KOLVANE_LINK_NAMESPACE"


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def run_in_own_namespace():
    """Runs this script again inside a new network namespace with loopback up and multicast
    routed on it; returns only inside it. Exits with SKIP where no namespace can be made."""
    if os.environ.get(INSIDE) == "1":
        for command in (["ip", "link", "set", "lo", "up"],
                        ["ip", "link", "set", "lo", "multicast", "on"],
                        ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
            subprocess.run(command, check=True)
        return
    for tool in ("unshare", "ip", "jackd", "LinkHut", "tmux"):
        if not shutil.which(tool):
            print("%s is not installed: skipped" % tool)
            sys.exit(SKIP)
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("no network namespace can be made here (it needs root): skipped")
        sys.exit(SKIP)
    env = dict(os.environ, **{INSIDE: "1"})
    sys.exit(subprocess.run(["unshare", "-n", sys.executable, *sys.argv], env=env).returncode)


def JackServer():
    """A dummy JACK server of the run's own, for LinkHut's audio (real-time, as LinkHut's own
    server would be)."""
    return DummyJackServer("link", realtime=True)


class LinkHut:
    """LinkHut on a pseudo-terminal: its keys, and every status line it prints with the time it
    was read, parsed: enabled, peers, quantum, start/stop sync, playing, tempo, beats."""

    def __init__(self, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(shutil.which("LinkHut"), ["LinkHut"], env)
        self.records = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = b""
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            at = now_ns()
            pending += chunk
            *lines, pending = pending.replace(b"\n", b"\r").split(b"\r")
            for line in lines:
                record = self._parse(line.decode(errors="replace"), at)
                if record:
                    with self.lock:
                        self.records.append(record)

    @staticmethod
    def _parse(line, at):
        fields = [f.strip() for f in line.split("|")]
        if len(fields) != 7 or fields[0] not in ("yes", "no"):
            return None
        try:
            return {"at": at, "enabled": fields[0] == "yes", "peers": int(fields[1]),
                    "quantum": float(fields[2]), "sync": fields[3].startswith("yes"),
                    "playing": "[playing]" in fields[3], "tempo": float(fields[4]),
                    "beats": float(fields[5])}
        except ValueError:
            return None

    def key(self, keys):
        """Types keys; it takes one at a time, so they go 50 ms apart."""
        for k in keys:
            os.write(self.fd, k.encode())
            time.sleep(0.05)

    def latest(self):
        with self.lock:
            return self.records[-1] if self.records else None

    def since(self, at):
        with self.lock:
            return [r for r in self.records if r["at"] >= at]

    def wait_for(self, test, timeout=5.0):
        """The first record from now on that passes the test, or None."""
        start = now_ns()
        end = time.time() + timeout
        while time.time() < end:
            for record in self.since(start):
                if test(record):
                    return record
            time.sleep(0.01)
        return None

    def close(self):
        self.running = False
        try:
            os.write(self.fd, b"q")
            time.sleep(0.2)
            os.kill(self.pid, 9)
        except OSError:
            pass
        os.waitpid(self.pid, 0)


class MidiCable:
    """A pseudo-terminal as the program's raw MIDI device; the time of every byte read from it."""

    def __init__(self):
        self.master, slave = pty.openpty()
        self.path = os.ttyname(slave)
        self.slave = slave
        os.set_blocking(self.master, False)
        self.bytes = []  # (time, byte)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                continue
            at = now_ns()
            with self.lock:
                self.bytes.extend((at, b) for b in data)

    def step_times(self, since=0, status=0xB9):
        """The times at which steps began: each all-notes-off (B9 7B 00) read."""
        with self.lock:
            data = list(self.bytes)
        return [t for i, (t, b) in enumerate(data[:-2])
                if t >= since and b == status and data[i + 1][1] == 0x7B and data[i + 2][1] == 0]

    def close(self):
        self.running = False


class Kolvane(TmuxSession):
    """The real binary in tmux on the shared test kv.cfg (120 BPM, 1/64), started with arguments
    and brought to the main screen; with the keys of the tempo prompt."""

    def __init__(self, binary, args):
        super().__init__(binary, "kolvane-link")
        write_test_config(self.work)
        self.start(" ".join(args))

    def errors(self):
        return open(self.stderr).read() if os.path.exists(self.stderr) else ""

    def set_tempo(self, tempo):
        """Settings > tempo, typed; the time at which Enter was sent."""
        self.keys("s")
        self.wait_for("Tempo         ")
        self.keys("t")
        self.wait_for("Enter new tempo=")
        self.keys(str(tempo))
        time.sleep(0.1)
        at = now_ns()
        self.keys("Enter")
        return at


def fit_beats(records, at, half_window_ns=600_000_000):
    """LinkHut's beat at a time: a least-squares line through the beats it printed around it."""
    # Only the stretch without a jump (a start re-numbers LinkHut's beats by whole bars).
    near = []
    for r in records:
        if abs(r["at"] - at) > half_window_ns:
            continue
        if near and not 0 <= r["beats"] - near[-1]["beats"] < 0.5:
            if r["at"] > at:
                break
            near = []
        near.append(r)
    if len(near) < 10:
        return None
    xs = [(r["at"] - at) / 1e9 for r in near]
    ys = [r["beats"] for r in near]
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    slope = sxy / sxx
    return my - slope * mx  # the line at x = 0, the time asked for
