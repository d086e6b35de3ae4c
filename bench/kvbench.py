"""Kolvane's benchmarks: timing, CPU, pass-through latency, drawing cost, export, start-up and
memory, measured on the real binary through pseudo-terminals. Prints a Markdown table and writes
bench/RESULTS.md. Run it through bench/run.sh, which builds what it needs first.

    kvbench.py BUILD_DIR [--quick|--long] [--only NAME,...] [--metronome] [--write FILE]
"""
import argparse
import bisect
import contextlib
import fcntl
import math
import os
import pty
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "midi_probe.py")
PYTHON = "/usr/bin/python3"

TEMPO = 120
STEP_NS = 60 * 10**9 // TEMPO // 16  # 1/64 note: 2 of the 32 ticks of a beat
TICK_NS = STEP_NS // 2
F1 = b"\x1bOP"
STOP_KEY = b" "
# What the program draws at a step of the every-cell pattern, for the bare loop that also draws:
# in F1 the playback cursor one column on; in live play the mark to the next step on the grid's
# bottom frame (the frame glyph back, the mark) and the cursor back to the edit cursor.
F1_STEP_DRAWN = "\x1b[C"
LIVE_STEP_DRAWN = "\x1b[19;52H\u2550\u25b2\x1b[5;16H"
ROWS, STEPS, PATTERNS, SLOTS, ENTRIES = 25, 64, 8, 26, 30


def now():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


# --- the files of a benchmark folder ---------------------------------------------------------


def instrument_slots():
    data = b""
    for slot in range(SLOTS):
        name = f"Row {slot + 1}".encode() if slot < ROWS else b""
        key = 35 + slot if slot < ROWS else 0
        data += name.ljust(10, b"\0") + struct.pack("<h", key)
    return data


def configuration(tempo=TEMPO, quantization=16, channel=10, intro=37):
    raw = struct.pack("<h", tempo) + instrument_slots() + struct.pack("<hhh", quantization,
                                                                      channel, intro)
    return raw.replace(b"\n", b"\r\n")  # kv.cfg is stored in text mode


def pattern_file(cells, song="12345678" * 4, tempo=TEMPO):
    """A song whose eight patterns hold cells(pattern, row, step) as velocities."""
    names = b"".join(f"Bench {p + 1}".encode().ljust(20, b"\0") for p in range(PATTERNS))
    grid = bytes(cells(p, r, s) for p in range(PATTERNS) for r in range(ROWS) for s in range(STEPS))
    return struct.pack("<h", tempo) + names + grid + instrument_slots() + song[:ENTRIES].encode()


def make_folder(build, files):
    folder = tempfile.mkdtemp(prefix="kolvane-bench.")
    shutil.copy(os.path.join(build, "data", "kv2.lgo"), folder)
    with open(os.path.join(folder, "kv.cfg"), "wb") as f:
        f.write(configuration())
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


def every_cell(p, r, s):
    return 100


# --- a pseudo-terminal as a MIDI cable -------------------------------------------------------


class MidiCable:
    """A MIDI cable for the program's raw:PATH device. "pty": a pseudo-terminal pair in raw mode;
    the program opens the slave, the probe reads and writes the master, and the slave stays open
    here too, so the master never reads EIO between two holders. "socket": a listening Unix
    socket the program connects to; the probe gets the accepted end. The socket shows the
    program's own timing; the pseudo-terminal adds the kernel's deferred delivery of its bytes."""

    def __init__(self, kind="pty"):
        self.kind = kind
        self.slave = self.listener = None
        if kind == "pty":
            self.master, self.slave = os.openpty()
            tty.setraw(self.slave)
            self.path = os.ttyname(self.slave)
        else:
            self.folder = tempfile.mkdtemp(prefix="kolvane-cable.")
            self.path = os.path.join(self.folder, "midi")
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(self.path)
            self.listener.listen(1)
            self.master = None

    def connected(self, timeout=5.0):
        """Takes the program's connection; a pseudo-terminal is connected from the start."""
        if self.master is None:
            self.listener.settimeout(timeout)
            connection, _ = self.listener.accept()
            self.connection = connection
            self.master = connection.fileno()
        return self

    def drain(self):
        os.set_blocking(self.master, False)
        try:
            while os.read(self.master, 65536):
                pass
        except (BlockingIOError, OSError):
            pass
        os.set_blocking(self.master, True)

    def probe(self, mode, seconds):
        out = tempfile.NamedTemporaryFile(prefix="kolvane-probe.", delete=False).name
        process = subprocess.Popen([PYTHON, PROBE, mode, str(self.master), str(seconds), out],
                                   pass_fds=[self.master])
        return process, out

    def close(self):
        if self.kind == "pty":
            os.close(self.master)
            os.close(self.slave)
        else:
            if self.master is not None:
                self.connection.close()
            self.listener.close()
            shutil.rmtree(self.folder, ignore_errors=True)


def probe_result(process, out):
    process.wait()
    with open(out) as f:
        values = [int(line) for line in f if line.strip()]
    os.unlink(out)
    return values


# --- the real binary on a pseudo-terminal that is its terminal ---------------------------------


class Session:
    """Kolvane running on a pseudo-terminal owned here, 80 x 25: keys are written to the master,
    everything the program draws is read back, timestamped and counted."""

    def __init__(self, binary, folder, midi="none", columns=80, lines=25, extra=(), wrapper=()):
        self.master, slave = pty.openpty()
        self.resize(columns, lines)
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("KOLVANE_MIDI", None)
        self.errors = tempfile.TemporaryFile()

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.started = now()
        self.process = subprocess.Popen([*wrapper, binary, "--midi", midi, *extra], stdin=slave,
                                        stdout=slave,
                                        stderr=self.errors, cwd=folder, env=env,
                                        preexec_fn=controlling_terminal)
        os.close(slave)
        self.output = bytearray()
        self.chunks = []  # (time, total bytes so far)
        self.lock = threading.Condition()
        self.rusage = None
        self.returncode = None
        self.ended = None
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.closed = True  # EIO: the program and its terminal are gone
                    self.lock.notify_all()
                    return
                self.output.extend(data)
                self.chunks.append((now(), len(self.output)))
                self.lock.notify_all()

    def resize(self, columns, lines):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))

    def send(self, keys):
        os.write(self.master, keys)

    def wait_for(self, text, since=0, timeout=10.0):
        """Waits until the output after offset `since` holds text; the time it arrived."""
        end = time.monotonic() + timeout
        with self.lock:
            while text not in self.output[since:]:
                left = end - time.monotonic()
                if left <= 0 or self.closed:
                    raise RuntimeError(f"no {text!r} on the screen; stderr: {self.stderr()}")
                self.lock.wait(min(left, 0.05))
            return self.chunks[-1][0]

    def wait_quiet(self, quiet=0.25, timeout=10.0, since=None):
        """Waits until nothing has been drawn for `quiet` seconds; with `since`, until
        something was drawn after that offset first."""
        end = time.monotonic() + timeout
        if since is not None:
            with self.lock:
                while self.size_unlocked() <= since and time.monotonic() < end and not self.closed:
                    self.lock.wait(0.05)
        while time.monotonic() < end:
            with self.lock:
                last = self.chunks[-1][0] if self.chunks else self.started
            if now() - last >= quiet * 1e9:
                return
            time.sleep(quiet / 5)

    def size(self):
        with self.lock:
            return len(self.output)

    def size_unlocked(self):
        return len(self.output)

    def bytes_between(self, start, end):
        with self.lock:
            before = [total for t, total in self.chunks if t < start]
            upto = [total for t, total in self.chunks if t < end]
        return (upto[-1] if upto else 0) - (before[-1] if before else 0)

    def cpu_ns(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        return ticks * 10**9 // os.sysconf("SC_CLK_TCK")

    def scheduled_ns(self):
        """CPU time to the nanosecond: the scheduler's figure, summed over the threads."""
        total = 0
        for task in os.listdir(f"/proc/{self.process.pid}/task"):
            try:
                with open(f"/proc/{self.process.pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass  # a thread that has just ended
        return total

    def peak_rss_kb(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            return int(re.search(r"VmHWM:\s*(\d+)", f.read()).group(1))

    def mapped_libraries(self):
        """The shared libraries the program has mapped, by file name."""
        names = set()
        with open(f"/proc/{self.process.pid}/maps") as f:
            for line in f:
                path = line.split()[-1]
                if path.startswith("/") and ".so" in os.path.basename(path):
                    names.add(os.path.basename(path))
        return sorted(names)

    def to_main_screen(self):
        self.wait_for(b"Press any key")
        mark = self.size()
        self.send(b"\r")
        self.wait_for(b"<NONAME>", since=mark)
        self.wait_quiet()

    def load(self):
        """File > load; the folder holds one pattern file, the first the chooser lists."""
        for key in (b"f", b"l", b"\r"):
            mark = self.size()
            self.send(key)
            self.wait_quiet(0.2, since=mark)

    def wait_exit(self, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, status, rusage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.ended = now()
                self.rusage = rusage
                self.returncode = os.waitstatus_to_exitcode(status)
                self.process.returncode = self.returncode
                return self.returncode
            time.sleep(0.001)
        raise RuntimeError("kolvane did not exit")

    def quit(self):
        if self.returncode is not None:
            return
        mark = self.size()
        self.send(b"f")
        self.wait_for(b"uit", since=mark)
        self.send(b"q")
        try:
            self.wait_exit(timeout=0.5)
        except RuntimeError:
            self.send(b"y")  # "File not saved. OK to proceed"
            self.wait_exit()

    def kill(self):
        if self.returncode is None:
            # Not Popen.kill: it would reap the child before wait4 can take its figures.
            try:
                os.kill(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait_exit()

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace").strip()

    def close(self):
        self.kill()
        os.close(self.master)


# --- figures ---------------------------------------------------------------------------------


def percentile(values, q):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[max(0, math.ceil(q * len(ordered)) - 1)]


def median(values):
    values = [v for v in values if v == v]
    if not values:
        return float("nan")
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def line_fit(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else 0.0
    return my - slope * mx, slope


def onset_figures(times, period=STEP_NS):
    """Errors of the onsets against the grid fitted to them by least squares, the steps that
    never came, and the drift against the nominal grid."""
    if len(times) < 10:
        raise RuntimeError(f"only {len(times)} onsets were seen")
    indices = [round((t - times[0]) / period) for t in times]
    offset, slope = line_fit(indices, times)
    errors = [abs(t - (offset + slope * i)) for i, t in zip(indices, times)]
    missed = indices[-1] + 1 - len(set(indices))
    # Drift: how far the last onset is from the first by the nominal period, as the slope of
    # the error against that grid.
    nominal_error = [t - times[0] - i * period for i, t in zip(indices, times)]
    _, drift_per_step = line_fit(indices, nominal_error)
    return {
        "p50": percentile(errors, 0.50) / 1e6,
        "p99": percentile(errors, 0.99) / 1e6,
        "max": max(errors) / 1e6,
        "missed": missed,
        "steps": indices[-1] + 1,
        "drift_ms": drift_per_step * indices[-1] / 1e6,
        "seconds": (times[-1] - times[0]) / 1e9,
    }


class Load:
    """A bounded load: one spinning process per core, each ending by itself after `seconds`
    even if the benchmark dies, and stopped by the benchmark when the measurement ends."""

    def __init__(self, seconds):
        code = ("import time\nend = time.monotonic() + %f\nwhile time.monotonic() < end: pass\n"
                % seconds)
        self.processes = [subprocess.Popen([PYTHON, "-c", code]) for _ in range(os.cpu_count())]

    def stop(self):
        for p in self.processes:
            p.kill()
        for p in self.processes:
            p.wait()


class BareLoop:
    """bench/bare_loop on a cable of its own, of the kind given, for a time: the floor of what
    playing costs, run alone on the program's cores between its runs. drawn: bytes it
    also writes at each step to a pseudo-terminal of its own, read here as the program's are."""

    def __init__(self, build, cable_kind, seconds, drawn=None):
        self.cable = MidiCable(cable_kind)
        self.started = now()
        self.slave = None
        extra = []
        if drawn:
            master, self.slave = pty.openpty()
            tty.setraw(self.slave)
            extra = [os.ttyname(self.slave), drawn]
            threading.Thread(target=self._drain, args=(master,), daemon=True).start()
        self.process = subprocess.Popen([os.path.join(build, "bench", "bare_loop"),
                                         self.cable.path, str(seconds), "120", "16", *extra],
                                        stdout=subprocess.PIPE, text=True)
        self.probe = self.cable.connected().probe("onsets", seconds + 1.5)

    @staticmethod
    def _drain(master):
        # Until EIO, once the loop and this side have closed the slave.
        try:
            while os.read(master, 65536):
                pass
        except OSError:
            pass
        os.close(master)

    def result(self):
        """CPU (the scheduler's figure, % of the run) and onsets of the finished run."""
        output, _ = self.process.communicate()
        if self.slave is not None:
            os.close(self.slave)
        times = probe_result(*self.probe)
        self.cable.close()
        if self.process.returncode != 0:
            raise RuntimeError("bare_loop failed")
        _, scheduled, steps, wall = (int(v) for v in output.split())
        figures = onset_figures(times)
        figures["cpu"] = 100.0 * scheduled / wall
        figures["cpu_step_us"] = scheduled / steps / 1000
        return figures


def bare_loops(build, cable_kind, seconds, live):
    """The two bare timer loops, one after the other, each alone: the floor of a run of the
    program. Run beside it, the three would share the cores, and which of them woke a core that
    was idle (on this virtual machine a wake-up costs tens of microseconds more then) would
    depend on how their steps happened to fall against each other's."""
    plain = BareLoop(build, cable_kind, seconds).result()
    drawn = BareLoop(build, cable_kind, seconds, LIVE_STEP_DRAWN if live else F1_STEP_DRAWN)
    return {"bare": plain, "bare_drawn": drawn.result()}


def play_runs(build, seconds, runs, load=False, cable_kind="pty", live=False, typing=False,
              bare=False, metronome=False):
    """The real binary plays a pattern with every cell set at 1/64 and 120 BPM into a MIDI
    cable, `runs` times for `seconds` each; onsets, CPU and terminal bytes of each run. live:
    the live loop (Space) instead of F1; typing: meanwhile a key every 50 ms (Right, Left, ...);
    bare: after each run (before it, every other run) the bare timer loop plays as long on a
    cable of the same kind (its figures under "bare"), then one that also draws what the program
    draws at a step on a terminal of its own (under "bare_drawn"), each alone on the same cores
    as the program; metronome: K first, so the live loop clicks on every beat."""
    folder = make_folder(build, {"bench.kvp": pattern_file(every_cell)})
    cable = MidiCable(cable_kind)
    session = Session(os.path.join(build, "kolvane"), folder, "raw:" + cable.path)
    results = []
    try:
        session.to_main_screen()
        cable.connected()
        session.load()
        if metronome:
            mark = session.size()
            session.send(b"k")
            session.wait_quiet(0.2, since=mark)
        for _ in range(runs):
            loops = {}
            if bare and len(results) % 2 == 1:
                loops = bare_loops(build, cable_kind, seconds, live)
            cable.drain()
            generator = Load(seconds + 10) if load else None
            probe, out = cable.probe("onsets", seconds + 1.5)
            time.sleep(0.5)
            cpu0, wall0 = session.cpu_ns(), now()
            exact0 = session.scheduled_ns()
            session.send(b" " if live else F1)
            if typing:
                keys = (b"\x1b[C", b"\x1b[D")
                end = time.time() + seconds
                k = 0
                while time.time() < end:
                    session.send(keys[k % 2])
                    k += 1
                    time.sleep(0.05)
            else:
                time.sleep(seconds)
            cpu1, wall1 = session.cpu_ns(), now()
            exact1 = session.scheduled_ns()
            session.send(STOP_KEY)
            times = probe_result(probe, out)
            if generator:
                generator.stop()
            session.wait_quiet(0.3)
            figures = onset_figures([t for t in times if wall0 < t < wall1])
            figures["cpu"] = 100.0 * (cpu1 - cpu0) / (wall1 - wall0)
            figures["cpu_exact"] = 100.0 * (exact1 - exact0) / (wall1 - wall0)
            figures["cpu_step_us"] = (exact1 - exact0) / 1000 / max(1, figures["steps"])
            if bare and not loops:
                loops = bare_loops(build, cable_kind, seconds, live)
            figures.update(loops)
            # Terminal bytes per step, away from the first and the last step.
            window = [t for t in times if wall0 + 10**9 < t < wall1 - 10**8]
            if len(window) > 1:
                figures["term_bytes"] = session.bytes_between(window[0], window[-1]) / (
                    len(window) - 1)
            results.append(figures)
        session.quit()
    finally:
        session.close()
        cable.close()
        shutil.rmtree(folder, ignore_errors=True)
    return results


def idle_cpu(build, seconds):
    folder = make_folder(build, {})
    session = Session(os.path.join(build, "kolvane"), folder)
    try:
        session.to_main_screen()
        cpu0, wall0 = session.cpu_ns(), now()
        time.sleep(seconds)
        cpu1, wall1 = session.cpu_ns(), now()
        session.quit()
    finally:
        session.close()
        shutil.rmtree(folder, ignore_errors=True)
    return 100.0 * (cpu1 - cpu0) / (wall1 - wall0)


def baseline_run(build, seconds, wait, cable_kind="pty"):
    """The benchmark's own copy of the playback loop with the given wait strategy."""
    cable = MidiCable(cable_kind)
    start = now()
    process = subprocess.Popen([os.path.join(build, "bench", "playback_loop"),
                                "raw:" + cable.path, str(seconds), wait])
    probe, out = cable.connected().probe("onsets", seconds + 2)
    _, status, rusage = os.wait4(process.pid, 0)
    wall = now() - start
    times = probe_result(probe, out)
    cable.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"playback_loop {wait} failed")
    # Bytes sent before the probe was reading arrive together; the run proper is after them.
    figures = onset_figures([t for t in times if t > times[0] + 5 * 10**8])
    figures["cpu"] = 100.0 * (rusage.ru_utime + rusage.ru_stime) * 1e9 / wall
    return figures


def passthrough_runs(build, seconds, runs, cable_kind="pty"):
    folder = make_folder(build, {"bench.kvp": pattern_file(every_cell)})
    cable = MidiCable(cable_kind)
    session = Session(os.path.join(build, "kolvane"), folder, "raw:" + cable.path)
    latencies = []
    try:
        session.to_main_screen()
        cable.connected()
        session.load()
        for _ in range(runs):
            session.send(b"r")
            time.sleep(2.5)  # the count-in: four beats at 120 BPM
            probe, out = cable.probe("passthrough", seconds)
            values = probe_result(probe, out)
            session.send(STOP_KEY)
            session.wait_quiet(0.3)
            cable.drain()
            if not values:
                raise RuntimeError("no note came back through the recording")
            latencies.append((percentile(values, 0.5) / 1e6, percentile(values, 0.99) / 1e6,
                              max(values) / 1e6, len(values)))
        session.quit()
    finally:
        session.close()
        cable.close()
        shutil.rmtree(folder, ignore_errors=True)
    return latencies


def full_redraw(build, runs):
    folder = make_folder(build, {})
    session = Session(os.path.join(build, "kolvane"), folder)
    sizes = []
    try:
        session.to_main_screen()
        for i in range(runs):
            mark = session.size()
            # A new size makes the program draw the whole screen again.
            session.resize(80 + (i + 1) % 2, 25)
            session.wait_quiet(0.3, since=mark)
            sizes.append(session.size() - mark)
        session.quit()
    finally:
        session.close()
        shutil.rmtree(folder, ignore_errors=True)
    return sizes


def export_figures(build, runs):
    song = "".join(str(1 + i % 8) for i in range(ENTRIES))
    folder = make_folder(build, {"big.kvp": pattern_file(every_cell, song)})
    binary = os.path.join(build, "kolvane")
    command = [binary, "export", "big.kvp", "big.mid", "--quantization", "16"]
    times = []
    try:
        for _ in range(runs):
            start = time.perf_counter_ns()
            subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)
            times.append((time.perf_counter_ns() - start) / 1e6)
        size = os.path.getsize(os.path.join(folder, "big.mid"))
        writes = None
        if shutil.which("strace"):
            summary = os.path.join(folder, "strace.txt")
            subprocess.run(["strace", "-f", "-c", "-e", "trace=write", "-o", summary] + command,
                           cwd=folder, check=True, stdout=subprocess.DEVNULL)
            with open(summary) as f:
                for line in f:
                    fields = line.split()
                    if fields and fields[-1] == "write":
                        writes = int(fields[3])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return median(times), size, writes


def startup_figures(build, midi, runs):
    """Start to the first screen, start to exit with each key typed as soon as its screen shows,
    and the peak resident set."""
    first, total, quit_to_exit, rss, libraries = [], [], [], [], []
    for _ in range(runs):
        folder = make_folder(build, {})
        session = Session(os.path.join(build, "kolvane"), folder, midi)
        try:
            shown = session.wait_for(b"Press any key")
            first.append((shown - session.started) / 1e6)
            mark = session.size()
            session.send(b"\r")
            session.wait_for(b"<NONAME>", since=mark)
            mark = session.size()
            session.send(b"f")
            session.wait_for(b"uit", since=mark)
            # The peak so far from the kernel: wait4's figure would count the benchmark's own
            # memory, which the child shares until it runs the program.
            rss.append(session.peak_rss_kb() / 1024)
            libraries.append(session.mapped_libraries())
            asked = now()
            session.send(b"q")
            session.wait_exit()
            total.append((session.ended - session.started) / 1e6)
            quit_to_exit.append((session.ended - asked) / 1e6)
        finally:
            session.close()
            shutil.rmtree(folder, ignore_errors=True)
    return median(first), median(total), median(quit_to_exit), max(rss), max(libraries, key=len)


def device_known(build, midi):
    """False, with the program's words, when the binary has no such device (it was not built
    in yet); a device it knows but cannot open here still counts as known."""
    folder = make_folder(build, {})
    session = Session(os.path.join(build, "kolvane"), folder, midi)
    try:
        session.wait_for(b"Press any key", timeout=5)
        return True, ""
    except RuntimeError:
        words = session.stderr()
        return "unknown MIDI device" not in words, (words.splitlines() or ["no start screen"])[-1]
    finally:
        session.close()
        shutil.rmtree(folder, ignore_errors=True)


def quarter_notes(p, r, s):
    return 127 if r == 2 and s % 16 == 0 else 0


CLICK_TEMPO = 97  # 8 steps are 14845.4 samples at 48 kHz: the hits fall between the blocks


def click_track(p, r, s):
    return 110 if r == 40 - 35 and s % 8 == 0 else 0


def click_period(rate):
    return 16 * 60 * rate / (32 * CLICK_TEMPO)


def wav_onsets(path):
    """The rate and the onsets of a WAV file: the first sample above a tenth of the peak after
    a twentieth of a second below it."""
    with wave.open(path) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        frames = w.readframes(w.getnframes())
    if width != 2:
        raise RuntimeError(f"{8 * width}-bit WAV not read here")
    samples = struct.unpack(f"<{len(frames) // 2}h", frames)
    level = [max(abs(v) for v in samples[i:i + channels]) for i in range(0, len(samples), channels)]
    threshold, quiet = 0.1 * max(level), rate // 20
    onsets, last_loud = [], -quiet
    for i, v in enumerate(level):
        if v > threshold:
            if i - last_loud >= quiet:
                onsets.append(i)
            last_loud = i
    return rate, onsets


def exact_spread(onsets, period):
    """The spread, in samples, of the onsets (from the second on) around the exact grid of the
    tempo clock: each hit against the first, rounded to the nearest sample as the render does."""
    onsets = onsets[1:]
    first_index = round(onsets[0] / period)
    errors = [o - round((round(o / period)) * period) - (onsets[0] - round(first_index * period))
              for o in onsets]
    return max(errors) - min(errors)


def render_figures(build, runs):
    """Each demo song bounced by kolvane render and, from its exported MIDI file with the same
    font, by the synthesizer's own command line: the best wall times. Then a click track between
    the blocks through both: the spread of its onsets around the exact grid."""
    binary = os.path.join(build, "kolvane")
    font = "/usr/share/sounds/sf2/default-GM.sf2"
    folder = tempfile.mkdtemp()
    results = []
    try:
        songs = sorted(f[:-4] for f in os.listdir(os.path.join(build, "data"))
                       if f.endswith(".kvp"))
        for song in songs:
            kvp = os.path.join(build, "data", song + ".kvp")
            subprocess.run([binary, "export", kvp, song + ".mid"], cwd=folder, check=True)
            ours, theirs = [], []
            for _ in range(runs):
                start = time.perf_counter()
                subprocess.run([binary, "render", kvp, song + ".wav", "--soundfont", font],
                               cwd=folder, check=True)
                ours.append(time.perf_counter() - start)
                start = time.perf_counter()
                subprocess.run(["fluidsynth", "-ni", "-F", song + "_fs.wav", "-r", "48000", font,
                                song + ".mid"], cwd=folder, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                theirs.append(time.perf_counter() - start)
            with wave.open(os.path.join(folder, song + ".wav")) as w:
                length = w.getnframes() / w.getframerate()
            results.append((song, min(ours), min(theirs), length))
        with open(os.path.join(folder, "click.kvp"), "wb") as f:
            f.write(pattern_file(click_track, song="11", tempo=CLICK_TEMPO))
        subprocess.run([binary, "render", "click.kvp", "click.wav", "--soundfont", font],
                       cwd=folder, check=True)
        subprocess.run([binary, "export", "click.kvp", "click.mid"], cwd=folder, check=True)
        subprocess.run(["fluidsynth", "-ni", "-F", "click_fs.wav", "-r", "48000", font,
                        "click.mid"], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        spreads = {}
        for name in ("click", "click_fs"):
            rate, onsets = wav_onsets(os.path.join(folder, name + ".wav"))
            spreads[name] = (exact_spread(onsets, click_period(rate)), len(onsets))
        return results, spreads
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def synth_onsets(build, seconds):
    """Quarter notes on one percussive row played to synth:FILE.wav; the onsets in the WAV
    (first sample above a tenth of the peak after a quiet stretch) against the fitted grid,
    in samples."""
    folder = make_folder(build, {"beat.kvp": pattern_file(click_track, tempo=CLICK_TEMPO)})
    wav = os.path.join(folder, "out.wav")
    session = Session(os.path.join(build, "kolvane"), folder, "synth:out.wav")
    try:
        session.to_main_screen()
        session.load()
        session.send(F1)
        time.sleep(seconds)
        session.send(STOP_KEY)
        session.wait_quiet(0.3)
        session.quit()
        rate, onsets = wav_onsets(wav)
        spread = exact_spread(onsets, click_period(rate))
        figures = onset_figures(onsets[1:], period=click_period(rate))
        return {k: figures[k] * 1e6 for k in ("p50", "p99", "max")}, rate, spread
    finally:
        session.close()
        shutil.rmtree(folder, ignore_errors=True)


def start_bench_jack(name):
    """A dummy-driver JACK server of the benchmark's own at 48 kHz and 256 frames, real-time
    where the machine grants it (without, a loaded machine's server wakes late and its clients'
    opens time out), made the default server of its clients, the program included. Gives the
    server and the default it replaced, for stop_bench_jack."""
    saved = os.environ.get("JACK_DEFAULT_SERVER")
    os.environ["JACK_DEFAULT_SERVER"] = name
    server = subprocess.Popen(["jackd", "--realtime", "-n", name, "-d", "dummy", "-r",
                               "48000", "-p", "256"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    return server, saved


def stop_bench_jack(server, saved):
    server.terminate()
    server.wait()
    if saved is None:
        os.environ.pop("JACK_DEFAULT_SERVER", None)
    else:
        os.environ["JACK_DEFAULT_SERVER"] = saved


def jack_placement(build, seconds):
    """Every step's first event as jack_midi_dump sees it on a dummy-driver server of the
    benchmark's own, against the grid fitted to them, in frames."""
    server, saved = start_bench_jack(f"kvbench-{os.getpid()}")
    folder = make_folder(build, {"bench.kvp": pattern_file(every_cell)})
    dump = tempfile.TemporaryFile()
    session = monitor = None
    try:
        time.sleep(1.5)
        monitor = subprocess.Popen(["jack_midi_dump", "-a"], stdout=dump)
        time.sleep(1.0)
        session = Session(os.path.join(build, "kolvane"), folder, "jack:midi-monitor:input")
        session.to_main_screen()
        session.load()
        # The reference client plays the same steps beside it, on channel 11, on the program's
        # moments (it follows the program's output): each pair is placed in the same period.
        reference = subprocess.Popen(
            [os.path.join(build, "bench", "jack_reference"), "midi-monitor:input",
             str(STEP_NS), str(int((seconds - 0.5) * 1e9 // STEP_NS)), "BA", "Kolvane:midi_out",
             "B9"], stdout=subprocess.PIPE, text=True)
        session.send(F1)
        time.sleep(seconds)
        session.send(STOP_KEY)
        reference_out, _ = reference.communicate(timeout=seconds + 30)
        session.wait_quiet(0.3)
        session.quit()
        monitor.terminate()
        monitor.wait()
        dump.seek(0)
        text = dump.read()
        period = 48000 * STEP_NS / 1e9
        result = {}
        deviations = {}  # each one's (frame, frames after its own fitted grid)
        placed = {who: [int(m.group(1)) for m in
                        re.finditer(rb"^\s*(\d+):\s*(?:0x)?" + status, text, re.MULTILINE)]
                  for who, status in (("kolvane", rb"[bB]9"), ("reference", rb"[bB][aA]"))}
        # Both are measured over the same steps (the reference starts on the program's third),
        # so that each one's grid is fitted to the same stretch of the server's time.
        every = dict(placed)  # for the steps lost, over the whole run
        if len(placed["reference"]) > 2:
            low, high = placed["reference"][0] - period / 2, placed["reference"][-1] + period / 2
            placed["kolvane"] = placed["kolvane"][:1] + [
                f for f in placed["kolvane"][1:] if low <= f <= high]
        for who in ("kolvane", "reference"):
            frames = placed[who]
            figures = onset_figures(frames[1:], period=period)
            indices = [round((f - frames[1]) / period) for f in frames[1:]]
            offset, slope = line_fit(indices, frames[1:])
            deviations[who] = [(f, f - (offset + slope * i)) for i, f in zip(indices, frames[1:])]
            late = sum(1 for _, d in deviations[who] if d > 1.0)
            result[who] = {k: figures[k] * 1e6 for k in ("p50", "p99", "max")}
            lost = onset_figures(every[who][1:], period=period)["missed"]
            result[who].update(late=late, lost=lost, steps=len(every[who]))
        # The server's own estimate of each frame's moment wanders by frames over a run, and
        # moves both clients alike. The reference plays on Kolvane's moments, so each of
        # Kolvane's steps has the reference's step of the same moment beside it, in the same
        # period: a step is late against the reference when it lies more than a frame further
        # after it than the pairs do as a rule (the whole frames the reference's grid, taken
        # from a placed frame, sits off Kolvane's moments).
        reference_frames = [f for f, _ in deviations["reference"]]
        apart = []
        for frame, _ in deviations["kolvane"]:
            j = bisect.bisect_left(reference_frames, frame)
            near = [k for k in (j - 1, j) if 0 <= k < len(reference_frames)]
            if near:
                apart.append(frame - min((reference_frames[k] for k in near),
                                         key=lambda r: abs(r - frame)))
        usual = round(statistics.median(apart)) if apart else 0
        relative_late = sum(1 for d in apart if d - usual > 1)
        result["kolvane"]["late_vs_reference"] = relative_late
        result["reference"]["printed"] = reference_out.strip()
        return result
    finally:
        if session:
            session.close()
        if monitor and monitor.poll() is None:
            monitor.kill()
        stop_bench_jack(server, saved)
        shutil.rmtree(folder, ignore_errors=True)


def jack_clock_in(build, seconds, bpm=120):
    """jack_midi_clock at a tempo into Kolvane's JACK input with --clock-in (1/16 steps, one on
    every sixth clock), both into one jack_midi_dump on a dummy server of the benchmark's own:
    each step's frame against the frame of its clock, less the median (the output's fixed
    latency), in milliseconds; the first beat is left out while the measure settles."""
    server, saved = start_bench_jack(f"kvbench-clock-{os.getpid()}")
    folder = make_folder(build, {})
    with open(os.path.join(folder, "kv.cfg"), "wb") as f:
        f.write(configuration(tempo=120, quantization=4))
    dump = tempfile.TemporaryFile()
    session = monitor = clock = None
    try:
        time.sleep(1.5)
        monitor = subprocess.Popen(["jack_midi_dump", "-a"], stdout=dump)
        clock = subprocess.Popen(["jack_midi_clock", "-b", str(bpm), "-B", "-P"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A loaded machine brings the two clients up slowly: their ports first.
        for _ in range(100):
            ports = subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout.split()
            if "midi-monitor:input" in ports and "jack_midi_clock:mclk_out" in ports:
                break
            time.sleep(0.1)
        time.sleep(0.5)
        session = Session(os.path.join(build, "kolvane"), folder, "jack:midi-monitor:input",
                          extra=("--clock-in",))
        session.to_main_screen()
        for source, target in (("jack_midi_clock:mclk_out", "Kolvane:midi_in"),
                               ("jack_midi_clock:mclk_out", "midi-monitor:input")):
            subprocess.run(["jack_connect", source, target], check=True)
        subprocess.run(["jack_transport"], input=b"play\n", timeout=10,
                       stdout=subprocess.DEVNULL)
        time.sleep(seconds)
        subprocess.run(["jack_transport"], input=b"stop\n", timeout=10,
                       stdout=subprocess.DEVNULL)
        time.sleep(0.8)
        session.quit()
        monitor.terminate()
        monitor.wait()
        dump.seek(0)
        events = [(int(m.group(1)), m.group(2).lower()) for m in
                  re.finditer(rb"^\s*(\d+):\s*(?:0x)?([0-9a-fA-F]{2})", dump.read(),
                              re.MULTILINE)]
        clocks = [f for f, b in events if b == b"f8"]
        steps = [f for f, b in events if b == b"b9"]
        gaps = []
        for k, frame in enumerate(steps):
            if k < 4 or 6 * k >= len(clocks):
                continue
            gaps.append((frame - clocks[6 * k]) / 48.0)
        median = percentile(gaps, 0.5) if gaps else 0
        spread = [abs(g - median) for g in gaps]
        return {"steps": len(steps), "clocks": len(clocks), "latency": median,
                "p50": percentile(spread, 0.5) if spread else 0,
                "p99": percentile(spread, 0.99) if spread else 0,
                "max": max(spread) if spread else 0}
    finally:
        if session:
            session.close()
        for program in (monitor, clock):
            if program and program.poll() is None:
                program.kill()
                program.wait()
        stop_bench_jack(server, saved)
        shutil.rmtree(folder, ignore_errors=True)


# --- the table -------------------------------------------------------------------------------


# --- playing in time with other gear ----------------------------------------------------------


@contextlib.contextmanager
def synced_session(build, tempo, quantization, option):
    """Kolvane with a timing option on a socket cable, at its main screen with the cable
    drained; folder, cable and program go afterwards."""
    folder = make_folder(build, {})
    with open(os.path.join(folder, "kv.cfg"), "wb") as f:
        f.write(configuration(tempo=tempo, quantization=quantization))
    cable = MidiCable("socket")
    session = Session(os.path.join(build, "kolvane"), folder, "raw:" + cable.path,
                      extra=(option,))
    try:
        session.to_main_screen()
        cable.connected()
        cable.drain()
        yield session, cable
    finally:
        session.close()
        cable.close()
        shutil.rmtree(folder, ignore_errors=True)


def clock_out_run(build, seconds, bpm, quantization):
    """The live loop with --clock-out into a socket cable: the clock's deviation from a straight
    line through its arrivals (jitter), and how many clocks came before each step against how
    many should have (the clocks-to-steps offset; 0 when they never part)."""
    with synced_session(build, bpm, quantization, "--clock-out") as (session, cable):
        probe, out = cable.probe("timing", seconds + 1.5)
        time.sleep(0.3)
        session.send(b" ")
        time.sleep(seconds)
        session.send(b" ")
        values = probe_result(probe, out)
        session.quit()
    events = [(v >> 8, v & 0xFF) for v in values]
    clocks = [t for t, b in events if b == 0xF8]
    per_step = 24 / quantization
    offsets, seen, steps = [], 0, 0
    for t, b in events:
        if b == 0xF8:
            seen += 1
        elif b == 0xB9:
            offsets.append(seen - (math.floor(steps * per_step) + 1))
            steps += 1
    xs = list(range(len(clocks)))
    intercept, slope = line_fit(xs, clocks)
    deviations = [abs(t - (intercept + slope * x)) / 1e6 for x, t in zip(xs, clocks)]
    return {"clocks": len(clocks), "steps": steps,
            "p50": percentile(deviations, 0.5), "p99": percentile(deviations, 0.99),
            "max": max(deviations) if deviations else 0,
            "offset": max((abs(o) for o in offsets), default=0),
            "bpm": 60e9 / (24 * slope) if slope else 0,
            "start_first": bool(events) and events[0][1] == 0xFA,
            "stop_last": bool(events) and events[-1][1] == 0xFC}


def clock_in_run(build, seconds, bpm, quantization):
    """A clock source on a socket cable at a tempo, Kolvane with --clock-in on the same cable:
    each step byte's arrival against the clock it falls on (or the point between two clocks at
    the ideal period), step bytes away from the first beat."""
    with synced_session(build, 120, quantization, "--clock-in") as (session, cable):
        probe, out = cable.probe(f"clock:{bpm}", seconds)
        values = probe_result(probe, out)
        time.sleep(0.8)  # the clock's loss stops the loop
        session.quit()
    events = [(v >> 8, v & 0xFF) for v in values]
    clocks = [t for t, b in events if b == 0xF8]
    steps = sorted(t for t, b in events if b == 0xB9)
    period = 60e9 / (24 * bpm)
    per_step = 24 / quantization
    errors = []
    for k, t in enumerate(steps):
        c = k * per_step
        whole = math.floor(c)
        if whole + 1 >= len(clocks):
            break
        if k < 4 * quantization:
            continue  # the first beat: the measure settles
        expected = clocks[whole] + (c - whole) * period
        errors.append(abs(t - expected) / 1e6)
    return {"steps": len(steps), "clocks": len(clocks),
            "p50": percentile(errors, 0.5), "p99": percentile(errors, 0.99),
            "max": max(errors) if errors else 0}


def sync_arithmetic(build, *args):
    result = subprocess.run([os.path.join(build, "bench", "sync_arithmetic"), *map(str, args)],
                            capture_output=True, text=True, check=True)
    return {k: float(v) for k, v in (item.split("=") for item in result.stdout.split())}


def jack_start_latency(build, runs):
    """Start latency of the JACK transport in periods, leading and following, on a dummy server
    of 256 frames at 48 kHz."""
    name = f"kolvane-bench-{os.getpid()}"
    env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_AUDIO_RESERVATION="1",
               JACK_NO_START_SERVER="1")
    log = tempfile.TemporaryFile()
    server = subprocess.Popen(["jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r",
                               "48000", "-p", "256"], stdout=log, stderr=log, env=env)
    try:
        time.sleep(1.0)
        result = subprocess.run([os.path.join(build, "bench", "jack_start"), str(runs)],
                                capture_output=True, text=True, env=env, timeout=120)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        return {k: float(v) for k, v in (item.split("=") for item in result.stdout.split())}
    finally:
        server.terminate()
        server.wait(timeout=10)


def fmt(value, digits=3):
    if value is None or value != value:
        return "n/a"
    return f"{value:.{digits}f}"


def verdict(ok):
    return "met" if ok else "**missed**"


def machine():
    with open("/proc/cpuinfo") as f:
        models = [l.split(":", 1)[1].strip() for l in f if l.startswith("model name")]
    load = os.getloadavg()
    return (f"{os.cpu_count()} cores ({models[0] if models else 'unknown CPU'}), "
            f"kernel {os.uname().release}, load average at the start "
            f"{load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")


def cost_row(row, what, results):
    """Kolvane's CPU a step while playing against the bare loops' run between its runs: the one
    that only writes the cable, and the one that also draws the step on a terminal; each ratio
    is taken run by run (a run and the loop's run next to it), and the median of them given
    with their spread."""
    ours = median([r["cpu_exact"] for r in results])
    ours_us = fmt(median([r["cpu_step_us"] for r in results]), 1)
    for key, which, how in (
            ("bare", "a bare timer loop", "writing the same bytes at the same times and priority "
             "to a cable of the same kind"),
            ("bare_drawn", "a bare timer loop that also draws", "as above, and also writing what "
             "the program draws at a step to a pseudo-terminal read as the program's is")):
        bare = median([r[key]["cpu"] for r in results])
        bare_us = fmt(median([r[key]["cpu_step_us"] for r in results]), 1)
        ratios = [r["cpu_step_us"] / r[key]["cpu_step_us"] for r in results]
        ratio = median(ratios)
        row(f"CPU while playing against {which}, {what}", "the scheduler's CPU time (ns) a "
            f"step in the runs above, bench/bare_loop {how} alone on the same cores between "
            f"them (interleaved); median of the {len(ratios)} runs' ratios, and their spread",
            f"Kolvane {fmt(ours)} % ({ours_us} us a step), bare loop {fmt(bare)} % ({bare_us} "
            f"us a step, onset p99 {fmt(median([r[key]['p99'] for r in results]))} ms); "
            f"ratio {fmt(ratio, 2)} ({fmt(min(ratios), 2)} to {fmt(max(ratios), 2)})",
            "ratio <= 1.2", ratio <= 1.2)


def run(args):
    build = os.path.abspath(args.build)
    quick, long_mode = args.mode == "quick", args.mode == "long"
    play_seconds, runs = (10, 3) if quick else (60, 3)
    rows = []
    notes = []
    selected = set(args.only.split(",")) if args.only else None

    def want(name):
        return selected is None or name in selected

    def row(figure, how, value, goal, ok=None):
        rows.append((figure, how, value, goal, "" if ok is None else verdict(ok)))
        print(f"  {figure}: {value}", file=sys.stderr, flush=True)

    print(f"kvbench: {machine()}", file=sys.stderr)
    kolvane_cpu = None
    f1_bytes = float("nan")
    if want("onsets"):
        count = 600 if quick else 1920
        for kind in ("pty", "socket"):
            result = subprocess.run([os.path.join(build, "bench", "cable_latency"), kind,
                                     str(count)], capture_output=True, text=True, check=True)
            p50, p99, top = (float(v) / 1000 for v in result.stdout.split())
            row(f"cable alone: {kind}", f"a real-time writer sends a byte at every step time, "
                f"{count} steps", f"p50 {fmt(p50)} ms, p99 {fmt(p99)} ms, max {fmt(top)} ms",
                "the floor of the figures below")
        for load in (False, True):
            for kind in ("pty", "socket"):
                results = play_runs(build, play_seconds, runs, load, kind,
                                    bare=not load and kind == "pty")
                m = {k: median([r[k] for r in results])
                     for k in ("p50", "p99", "max", "cpu", "term_bytes", "missed")}
                goal = 1.0 if load else 0.2
                row(f"step onset error, {'every core busy' if load else 'idle'}, {kind}",
                    f"median of {runs} runs of {play_seconds} s"
                    + (f" beside {os.cpu_count()} spinning processes" if load else ""),
                    f"p50 {fmt(m['p50'])} ms, p99 {fmt(m['p99'])} ms, max {fmt(m['max'])} ms; "
                    f"{m['missed']:.0f} steps missed", f"p99 <= {goal:g} ms",
                    m["p99"] <= goal and m["missed"] == 0)
                if not load and kind == "pty":
                    kolvane_cpu = m["cpu"]
                    row("CPU while playing", f"utime+stime over the {runs} runs above",
                        f"{fmt(m['cpu'])} %", "<= 0.5 %", m["cpu"] <= 0.5)
                    row("terminal bytes per playback step", "read back from the program's "
                        "terminal in the runs above", f"{fmt(m['term_bytes'], 1)}", "<= 16",
                        m["term_bytes"] <= 16)
                    cost_row(row, "F1, pty", results)
                    f1_bytes = m["term_bytes"]
    if want("live"):
        for typing in (False, True):
            results = play_runs(build, play_seconds, runs, cable_kind="socket", live=True,
                                typing=typing, bare=not typing, metronome=args.metronome)
            m = {k: median([r[k] for r in results])
                 for k in ("p50", "p99", "max", "cpu", "term_bytes", "missed")}
            what = "while a key is typed every 50 ms" if typing else "nothing typed"
            if args.metronome:
                what += ", metronome on"
            row(f"live loop onset error, {what}, socket",
                f"Space, median of {runs} runs of {play_seconds} s",
                f"p50 {fmt(m['p50'])} ms, p99 {fmt(m['p99'])} ms, max {fmt(m['max'])} ms; "
                f"{m['missed']:.0f} steps missed; CPU {fmt(m['cpu'])} %",
                "p99 <= 0.2 ms, as without typing", m["p99"] <= 0.2 and m["missed"] == 0)
            if not typing:
                row("terminal bytes per step in live mode", "read back from the program's "
                    "terminal in the runs above", f"{fmt(m['term_bytes'], 1)}", "<= 64",
                    m["term_bytes"] <= 64)
                cost_row(row, "live, socket", results)
                row("terminal bytes per step, F1 and live", "read back from the program's "
                    "terminal in the runs above; the bare loop draws nothing",
                    f"F1 {fmt(f1_bytes, 1)}, live {fmt(m['term_bytes'], 1)}; bare loop 0",
                    "live <= 40", m["term_bytes"] <= 40)
    if want("drift"):
        seconds = 600 if long_mode else (30 if quick else 120)
        d = play_runs(build, seconds, 1, cable_kind="socket")[0]
        drift_ticks = abs(d["drift_ms"] * 1e6) / TICK_NS
        row("drift", f"slope of the error over one run of {seconds} s"
            + ("" if long_mode else " (the 10-minute run is --long)"),
            f"{fmt(d['drift_ms'])} ms over {fmt(d['seconds'], 0)} s "
            f"({fmt(d['drift_ms'] * 600 / d['seconds'])} ms per 10 min), "
            f"{d['missed']} steps missed", "0 ticks; < 1 ms in 10 min",
            d["missed"] == 0 and drift_ticks < 1 and abs(d["drift_ms"]) * 600 / d["seconds"] < 1)
    if want("idle"):
        seconds = 5 if quick else 30
        values = [idle_cpu(build, seconds) for _ in range(1 if quick else 3)]
        row("CPU while idle", f"main screen, {seconds} s, median of {len(values)}",
            f"{fmt(median(values))} %", "~0 %", median(values) <= 0.05)
    if want("baseline"):
        seconds = 10 if quick else 30
        spin = [baseline_run(build, seconds, "spin", "socket") for _ in range(1 if quick else 3)]
        sleep = [baseline_run(build, seconds, "sleep", "socket")
                 for _ in range(1 if quick else 3)]
        spin_cpu = median([r["cpu"] for r in spin])
        sleep_cpu = median([r["cpu"] for r in sleep])
        reference = kolvane_cpu if kolvane_cpu else sleep_cpu
        ratio = spin_cpu / reference if reference > 0 else float("inf")
        row("busy-poll baseline", f"the playback loop with spinning waits, {len(spin)} x "
            f"{seconds} s, vs. Kolvane playing", f"busy poll {fmt(spin_cpu, 1)} % CPU, p99 "
            f"{fmt(median([r['p99'] for r in spin]))} ms; same loop sleeping {fmt(sleep_cpu)} % "
            f"CPU, p99 {fmt(median([r['p99'] for r in sleep]))} ms; ratio {fmt(ratio, 0)}x",
            "ratio of CPU >= 200x", ratio >= 200)
    if want("passthrough"):
        seconds = 5 if quick else 20
        for kind in ("pty", "socket"):
            values = passthrough_runs(build, seconds, 3, kind)
            p50, p99 = median([v[0] for v in values]), median([v[1] for v in values])
            row(f"pass-through latency while recording, {kind}",
                f"note messages written into the cable and read back, median of 3 x {seconds} s"
                f" ({values[0][3]} notes each)", f"p50 {fmt(p50)} ms, p99 {fmt(p99)} ms, max "
                f"{fmt(median([v[2] for v in values]))} ms", "p99 <= 0.3 ms", p99 <= 0.3)
    if want("synth"):
        known, why = device_known(build, "synth:out.wav")
        if known:
            figures, rate, spread = synth_onsets(build, 10 if quick else 30)
            row("live synth onset error", f"a click every 8 steps at {CLICK_TEMPO} BPM (between "
                f"the 64-sample blocks) played with F1 to synth:FILE.wav, onsets in the WAV at "
                f"{rate} Hz against the fitted grid; spread around the exact grid",
                f"p50 {fmt(figures['p50'], 0)}, p99 {fmt(figures['p99'], 0)}, "
                f"max {fmt(figures['max'], 0)} samples; spread {spread} samples",
                "p99 <= 64 samples", figures["p99"] <= 64)
        else:
            row("synth onset error", "synth:FILE.wav", f"not measurable yet: {why}",
                "<= 64 samples")
    if want("jack"):
        known, why = device_known(build, "jack")
        if known and shutil.which("jackd") and shutil.which("jack_midi_dump"):
            # 30 s in every mode: the p99 of 10 s (320 steps placed on whole frames) is the
            # fourth worst step, which the server's wander alone moves by half a frame.
            both = jack_placement(build, 30)
            ours, theirs = both["kolvane"], both["reference"]
            row("JACK event placement", "jack_midi_dump -a on a dummy server at 48 kHz, 30 s, "
                "Kolvane's F1 beside the reference client (bench/jack_reference.cpp) on Kolvane's "
                "moments, frames against each one's fitted grid over the same steps",
                f"Kolvane p50 {fmt(ours['p50'], 2)}, p99 {fmt(ours['p99'], 2)}, max "
                f"{fmt(ours['max'], 2)}, late {ours['late']} (against the reference "
                f"{ours['late_vs_reference']}), lost {ours['lost']} of "
                f"{ours['steps']}; reference p50 {fmt(theirs['p50'], 2)}, p99 "
                f"{fmt(theirs['p99'], 2)}, max {fmt(theirs['max'], 2)}, late {theirs['late']}, "
                f"lost {theirs['lost']} of {theirs['steps']}",
                "p99 within 0.25 frame of the reference's, none more than a frame later than the "
                "reference's beside it, none lost",
                ours["p99"] <= theirs["p99"] + 0.25 and ours["late_vs_reference"] == 0
                and ours["lost"] == 0)
        else:
            row("JACK event placement", "jack", f"not measurable yet: {why or 'no jackd'}",
                "within 1 frame")
    if want("jackclock"):
        if shutil.which("jackd") and shutil.which("jack_midi_clock"):
            figures = jack_clock_in(build, 10 if quick else 30)
            row("clock in over JACK", "jack_midi_clock -b 120 -B into --clock-in, 1/16 steps "
                "against their clocks in one jack_midi_dump, dummy server of 256 frames",
                f"p50 {fmt(figures['p50'], 3)}, p99 {fmt(figures['p99'], 3)}, max "
                f"{fmt(figures['max'], 3)} ms over {figures['steps']} steps", "p99 <= 0.5 ms",
                figures["p99"] <= 0.5)
        else:
            row("clock in over JACK", "jack_midi_clock", "not measurable: no jack_midi_clock",
                "p99 <= 0.5 ms")
    if want("render"):
        if shutil.which("fluidsynth"):
            # Each render is under a second, and a busy machine's runs of the same work fall into
            # a fast and a slow group: the best of 7 interleaved runs of each is compared.
            render_runs = 7
            results, spreads = render_figures(build, render_runs)
            for song, ours, theirs, length in results:
                row(f"render {song}", f"kolvane render vs fluidsynth -ni -F out.wav -r 48000 "
                    f"FONT {song}.mid (its export), same font, {length:.1f} s of sound; best "
                    f"of {render_runs}", f"{fmt(ours * 1000, 0)} ms vs {fmt(theirs * 1000, 0)} ms "
                    f"({fmt(theirs / ours, 2)}x)", "Kolvane at least as fast", ours <= theirs)
            row("render onset spread", f"click every 8 steps at {CLICK_TEMPO} BPM, 2 bars, "
                "onsets against the exact grid of the tempo clock",
                f"kolvane render {spreads['click'][0]} samples ({spreads['click'][1]} onsets); "
                f"fluidsynth on the export {spreads['click_fs'][0]} samples", "0 samples",
                spreads["click"][0] == 0)
        else:
            row("render", "", "not measurable: no fluidsynth command line", "")
    if want("redraw"):
        sizes = full_redraw(build, 3)
        row("full redraw", "bytes for the whole main screen after a resize, median of 3",
            f"{median(sizes):.0f} bytes", "reported")
    if want("export"):
        elapsed, size, writes = export_figures(build, 5)
        limit = size / 4096 + 4
        row("export", "kolvane export of 30 entries, every cell set, 1/64; median of 5",
            f"{fmt(elapsed, 1)} ms, {size} bytes, "
            f"{writes if writes is not None else 'n/a'} write calls",
            "write calls <= size/4096 + a few", writes is not None and writes <= limit)
    if want("startup"):
        for midi in ("none", "synth:out.wav"):
            if midi != "none" and not device_known(build, midi)[0]:
                row("start-up with synth", "", "not measurable yet: no synth device",
                    "<= 100 ms, <= 32 MB")
                continue
            first, total, quit_time, rss, libraries = startup_figures(build, midi, 5)
            goal_ms, goal_mb = (20, 6) if midi == "none" else (100, 32)
            sound = [n for n in libraries if n.startswith(("libfluidsynth", "libjack"))]
            row(f"start-up with {midi}", "start to the first screen / start to exit (keys "
                "typed as each screen shows) / quit key to exit; peak RSS; shared libraries "
                "mapped at the first screen; median of 5",
                f"{fmt(first, 1)} ms / {fmt(total, 1)} ms / {fmt(quit_time, 1)} ms; "
                f"{fmt(rss, 1)} MB; {len(libraries)} libraries"
                + (f" ({', '.join(sound)} among them)" if sound else ""),
                f"<= {goal_ms} ms and <= {goal_mb} MB"
                + ("; <= 12 libraries, none of FluidSynth or JACK" if midi == "none" else ""),
                first <= goal_ms and rss <= goal_mb
                and (midi != "none" or (len(libraries) <= 12 and not sound)))
    if want("sync"):
        seconds = 10 if quick else 60
        for q, name in ((4, "1/16"), (16, "1/64")):
            c = clock_out_run(build, seconds, 133, q)
            row(f"clock-out jitter, socket, {name}", f"live loop with --clock-out at 133 BPM, "
                f"{seconds} s: F8 arrivals against a straight line through them; FA first, FC last "
                f"({'yes' if c['start_first'] and c['stop_last'] else 'no'})",
                f"p50 {fmt(c['p50'])} ms, p99 {fmt(c['p99'])} ms, max {fmt(c['max'])} ms; "
                f"{c['clocks']} clocks, {c['steps']} steps, offset {c['offset']} clocks",
                "p99 <= 0.2 ms; offset 0", c["p99"] <= 0.2 and c["offset"] == 0)
        for q in (4, 16):
            a = sync_arithmetic(build, "clock-out", 10, 133, q)
            row(f"clocks-to-steps offset after 10 minutes, 1/{q * 4}", "the tempo clock's "
                "arithmetic on the manual clock, 133 BPM (steps between audio blocks)",
                f"{a['offset']:.0f} clocks; {a['clocks']:.0f} clocks, {a['steps']:.0f} steps; "
                f"step against its clock at most {a['max_offset_ns']:.0f} ns", "0",
                a["offset"] == 0 and a["max_offset_ns"] == 0)
        for bpm in (97.3, 140):
            a = sync_arithmetic(build, "clock-in", 2, bpm, 500, 16)
            row(f"clock-in tempo error after 2 s, {bpm} BPM", "clocks with +-0.5 ms of jitter "
                "on the manual clock", f"{a['error_bpm']:.4f} BPM (measured {a['tempo']:.4f})",
                "< 0.05 BPM (the shown tenth is right)", a["error_bpm"] < 0.05)
            for q in (4, 16):
                r = clock_in_run(build, seconds, bpm, q)
                row(f"clock-in step placement, {bpm} BPM, 1/{q * 4}, socket",
                    f"a clock source on the cable, {seconds} s; step byte read back against "
                    "the clock it falls on", f"p50 {fmt(r['p50'])} ms, p99 {fmt(r['p99'])} ms, "
                    f"max {fmt(r['max'])} ms; {r['steps']} steps", "p99 <= 1 ms",
                    r["p99"] <= 1)
        if shutil.which("jackd"):
            j = jack_start_latency(build, 10 if quick else 30)
            row("JACK transport start latency", "dummy server, 256 frames at 48 kHz; lead: "
                "Kolvane's start to the first rolling period; follow: another client's start "
                "to Kolvane's first step", f"lead median {j['lead_median']:.2f}, max "
                f"{j['lead_max']:.2f} periods; follow median {j['follow_median']:.2f}, max "
                f"{j['follow_max']:.2f} periods", "reported")
    table = ["| figure | how | result | goal | |", "|---|---|---|---|---|"]
    table += [f"| {' | '.join(r)} |" for r in rows]
    return "\n".join(table), notes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--quick", dest="mode", action="store_const", const="quick",
                        default="normal")
    parser.add_argument("--long", dest="mode", action="store_const", const="long")
    parser.add_argument("--only", help="comma-separated: onsets, live, drift, idle, baseline, "
                        "passthrough, synth, jack, jackclock, render, redraw, export, startup, sync")
    parser.add_argument("--metronome", action="store_true",
                        help="the live runs with the metronome on (K before Space)")
    parser.add_argument("--command", default="bench/run.sh")
    parser.add_argument("--write", help="write the results to this Markdown file")
    args = parser.parse_args()
    description = machine()
    started = time.strftime("%Y-%m-%d %H:%M")
    table, _ = run(args)
    print(table)
    if args.write:
        write_results(args.write, table, description, args.command, started)


def write_results(path, table, description, command, started):
    """Replaces the table part of the results file and keeps the notes written below it."""
    marker = "<!-- the notes below are kept when the table above is replaced -->"
    notes = ""
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
        if marker in text:
            notes = text.split(marker, 1)[1]
    with open(path, "w") as f:
        f.write(f"# Benchmark results\n\nCommand: `{command}`, run {started}.\n\n"
                f"Machine: {description}.\n\n{table}\n\n{marker}{notes}")


if __name__ == "__main__":
    main()
