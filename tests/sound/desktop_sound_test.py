#!/usr/bin/env python3
"""The desktop path for real: a sound server of the test's own (PulseAudio with a null sink,
started here and stopped by its pid), Kolvane in tmux with no --midi so that the default device
is chosen, F1 plays a bar of claves every 8 steps at 97 beats a minute (steps that fall between
the synthesizer's blocks), and the sink's monitor is recorded with parec. The hits must be on the
grid in the recording: onset spread at most 64 frames plus the server's own period (10 ms here).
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
    tmux("send-keys", "-t", "kv", "F1")
    time.sleep(4.0)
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
    # The second hit on: the very first note of a key rises a little more slowly.
    # The second hit on: the very first note of a key rises a little more slowly. The grid is
    # fitted: the server's clock may run a little off the program's, and the program follows
    # the output's clock.
    onsets = onsets[1:]
    index = [round((o - onsets[0]) / step_frames) for o in onsets]
    n = len(onsets)
    mean_i, mean_o = sum(index) / n, sum(onsets) / n
    slope = sum((i - mean_i) * (o - mean_o) for i, o in zip(index, onsets)) / \
        sum((i - mean_i) ** 2 for i in index)
    offsets = [o - (mean_o + slope * (i - mean_i)) for i, o in zip(index, onsets)]
    print("grid period %.1f frames (%.0f ppm off the program's clock)"
          % (slope, (slope / step_frames - 1) * 1e6))
    spread = max(offsets) - min(offsets)
    print("recorded %d onsets from the default device at %d BPM; spread %.0f frames around the grid"
          % (len(onsets), TEMPO, spread))
    if spread > 64 + RATE // 100:
        fail("onset spread %.0f frames" % spread)
    print("PASS")
finally:
    tmux("kill-server")
    for process in reversed(started):
        stop(process)
    shutil.rmtree(work, ignore_errors=True)
