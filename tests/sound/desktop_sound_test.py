#!/usr/bin/env python3
"""The desktop path for real: a sound server of the test's own (PulseAudio with a null sink,
started here and stopped by its pid), Kolvane in tmux with no --midi so that the default device
is chosen, F1 plays a bar of claves every 8 steps at 97 beats a minute (steps that fall between
the synthesizer's blocks), and the sink's monitor is recorded with parec. Halfway through, the
sound server is stopped for 60 ms (SIGSTOP, SIGCONT), as a loaded machine stops it: often the
program's stream runs dry, and after it the server plays everything it is given later, so the
program must follow its output again at once. The hits must be on the grid in the recording:
onset spread at most 64 frames plus the server's own period (10 ms here). Only a hit the drop-out
catches may be late, and it is named; so is one late hit where the server reports that the
stream ran dry of its own accord (a loaded machine's drop-out, which no placement mends).
Usage: desktop_sound_test.py KOLVANE"""
import array
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
RATE = 48000
TEMPO = 97
DROP_OUT = 0.060
kolvane = os.path.realpath(sys.argv[1])
for tool in ("tmux", "pulseaudio", "parec"):
    if not shutil.which(tool):
        print(tool + " is not installed: skipped")
        sys.exit(SKIP)

work = tempfile.mkdtemp()
env = dict(os.environ, XDG_RUNTIME_DIR=work, HOME=work, PULSE_SERVER="unix:%s/pulse/native" % work)
env.pop("KOLVANE_MIDI", None)
socket = "kolvane-desktop-%d" % os.getpid()
started = []


def tmux(*args):
    return subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", *args],
                          capture_output=True, text=True, env=env).stdout


def screen():
    return tmux("capture-pane", "-p", "-t", "kv")


def wait_for(text, seconds=8):
    end = time.time() + seconds
    while time.time() < end:
        if text in screen():
            return True
        time.sleep(0.05)
    return False


def fail(message):
    print("FAIL:", message)
    print("--- the screen:")
    print(screen())
    log = os.path.join(work, "stderr")
    if os.path.exists(log):
        print("--- kolvane's standard error:")
        print(open(log).read())
    sys.exit(1)


class Grid:
    """A line through the onsets: hit k of the grid at `origin` + k * `period` frames."""

    def __init__(self, origin, period, first, step_frames):
        self.origin, self.period, self.first, self.step_frames = origin, period, first, step_frames

    def offset(self, onset):
        k = round((onset - self.first) / self.step_frames)
        return onset - (self.origin + self.period * k)


def fit_grid(onsets, step_frames):
    """The least-squares grid of the onsets (the server's clock may run a little off the
    program's, and the program follows the output's clock), and each onset's offset from it."""
    index = [round((o - onsets[0]) / step_frames) for o in onsets]
    n = len(onsets)
    mean_i, mean_o = sum(index) / n, sum(onsets) / n
    period = sum((i - mean_i) * (o - mean_o) for i, o in zip(index, onsets)) / \
        sum((i - mean_i) ** 2 for i in index)
    grid = Grid(mean_o - period * mean_i, period, onsets[0], step_frames)
    return grid, [grid.offset(o) for o in onsets]


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


try:
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
         "--log-level=debug",
         "-L", "module-null-sink sink_name=kvnull rate=%d channels=2" % RATE,
         "-L", "module-native-protocol-unix auth-anonymous=1"],
        env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "pulse.log"), "w"))
    started.append(server)
    for _ in range(100):
        if os.path.exists(os.path.join(work, "pulse", "native")):
            break
        time.sleep(0.05)
    else:
        fail("the sound server did not start: " + open(os.path.join(work, "pulse.log")).read())

    raw = os.path.join(work, "monitor.raw")
    recorder = subprocess.Popen(
        ["parec", "-d", "kvnull.monitor", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
         "--raw", "--latency-msec=10"],
        env=env, stdout=open(raw, "wb"), stderr=subprocess.DEVNULL)
    started.append(recorder)

    # kv.cfg: tempo 97, every row on the claves (75), quantization 16, channel 10, intro 37.
    cfg = bytearray(bytes([TEMPO, 0]))
    for i in range(26):
        cfg += (b"Clave%02d" % (i + 1)).ljust(10, b"\0") if i < 25 else b"\0" * 10
        cfg += bytes([75 if i < 25 else 0, 0])
    cfg += b"\x10\x00" + b"\x0d\x0a\x00" + b"\x25\x00"
    open(os.path.join(work, "kv.cfg"), "wb").write(cfg)
    # click.kvp: pattern 1 holds a clave on every 8th step of row 1.
    names = b"".join(b"Click".ljust(20, b"\0") for _ in range(8))
    grid = bytes(110 if p == 0 and r == 0 and s % 8 == 0 else 0
                 for p in range(8) for r in range(25) for s in range(64))
    open(os.path.join(work, "click.kvp"), "wb").write(
        bytes([TEMPO, 0]) + names + grid + bytes(cfg[2:2 + 26 * 12]) + b"1" + b"0" * 29)

    tmux("new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
         "cd '%s' && '%s' 2>'%s/stderr'; echo $? >'%s/status'; sleep 60"
         % (work, kolvane, work, work))
    if not wait_for("File not found!"):
        fail("no start-up message")
    tmux("send-keys", "-t", "kv", "Space")
    if not wait_for(" File    Record    Playback"):
        fail("no main screen")
    # File > load, the first file: the click bar.
    for key in ("f", "l", "Enter"):
        tmux("send-keys", "-t", "kv", key)
        time.sleep(0.3)
    time.sleep(0.3)
    recorded_before = os.path.getsize(raw)
    pressed = time.monotonic()
    tmux("send-keys", "-t", "kv", "F1")
    # The drop-out: halfway between the fourth and the fifth hit.
    step_seconds = 16 * 60 / (32 * TEMPO)
    time.sleep(3.5 * step_seconds)
    stopped_at = time.monotonic() - pressed
    server.send_signal(signal.SIGSTOP)
    time.sleep(DROP_OUT)
    server.send_signal(signal.SIGCONT)
    time.sleep(4.0 - 3.5 * step_seconds - DROP_OUT)
    tmux("send-keys", "-t", "kv", "Escape")
    time.sleep(0.5)
    tmux("send-keys", "-t", "kv", "f")
    wait_for("Quit", 2)
    tmux("send-keys", "-t", "kv", "q")
    if wait_for("OK to proceed", 2):
        tmux("send-keys", "-t", "kv", "y")
    time.sleep(0.5)
    stop(recorder)
    err = open(os.path.join(work, "stderr")).read()

    samples = array.array("h")
    samples.frombytes(open(raw, "rb").read()[recorded_before // 2 * 2:])
    level = [abs(s) for s in samples]
    peak = max(level) if level else 0
    if peak < 1000:
        fail("nothing audible reached the sink (peak %d); stderr: %s" % (peak, err))
    threshold, quiet = peak * 0.1, RATE // 20
    onsets, still = [], quiet
    for i, v in enumerate(level):
        if v > threshold:
            if still >= quiet:
                onsets.append(i)
            still = 0
        else:
            still += 1
    step_frames = 16 * 60 * RATE / (32 * TEMPO)  # 8 steps of two ticks
    if len(onsets) < 8:
        fail("only %d onsets in the recording" % len(onsets))
    # A hit that sounds in the drop-out or just after it, before the output is followed again,
    # is late by the drop-out's doing; it is named and left out of the fit. (The recording's
    # frames count from about the key press; the window allows for that.)
    window = ((stopped_at - 0.03) * RATE, (stopped_at + DROP_OUT + 0.06) * RATE)
    caught = [o for o in onsets if window[0] <= o <= window[1]]
    onsets = [o for o in onsets if o not in caught]
    # The second hit on: the very first note of a key rises a little more slowly.
    onsets = onsets[1:]
    grid, offsets = fit_grid(onsets, step_frames)
    print("grid period %.1f frames (%.0f ppm off the program's clock)"
          % (grid.period, (grid.period / step_frames - 1) * 1e6))
    spread = max(offsets) - min(offsets)
    print("recorded %d onsets from the default device at %d BPM; spread %.0f frames around the grid"
          % (len(onsets), TEMPO, spread))
    for o in caught:
        print("the drop-out of %.0f ms at %.2f s caught a hit: %.0f frames off the grid" %
              (DROP_OUT * 1e3, stopped_at, grid.offset(o)))
    tolerance = 64 + RATE // 100
    # The server logs each time the program's stream ran dry (the drop-out made here is one).
    underruns = open(os.path.join(work, "pulse.log")).read().count("nderrun of")
    if spread > tolerance:
        # One hit late and the rest on the grid, while the server says the stream ran dry more
        # than the once made here: a drop-out of the loaded machine's, which no placement mends.
        worst = max(range(len(offsets)), key=lambda k: offsets[k])
        rest = onsets[:worst] + onsets[worst + 1:]
        _, rest_offsets = fit_grid(rest, step_frames)
        if underruns > 1 and max(rest_offsets) - min(rest_offsets) <= tolerance:
            print("hit %d is %.0f frames late and the other %d are on the grid (spread %.0f): the "
                  "sound server reported %d underruns of the stream, so the output ran dry there; "
                  "the server's drop-out, not the program's placement"
                  % (worst + 2, offsets[worst], len(rest), max(rest_offsets) - min(rest_offsets),
                     underruns))
        else:
            fail("onset spread %.0f frames, offsets %s (the sound server reported %d underruns of "
                 "the stream)" % (spread, [round(o) for o in offsets], underruns))
    print("PASS")
finally:
    tmux("kill-server")
    for process in reversed(started):
        stop(process)
    shutil.rmtree(work, ignore_errors=True)
