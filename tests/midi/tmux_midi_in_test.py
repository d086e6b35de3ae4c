#!/usr/bin/env python3
"""The real binary in tmux with --midi-in: pads on one pseudo-terminal, sound on another or on the
built-in synthesizer writing a WAV file.
1. --midi raw:OUT --midi-in raw:IN: what the pads play idle is passed through to OUT, what OUT
   sends back is not heard; R counts in on OUT, stores a pad hit, passes it through.
2. --midi synth:pads.wav --midi-in raw:IN: a pad hit sounds in the WAV file.
3. --midi synth:quiet.wav alone: R shows "No MIDI input!", does not count in (the WAV file stays
   silent), and the program goes on.
Usage: tmux_midi_in_test.py KOLVANE"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty
import wave

SKIP = 77
kolvane = os.path.realpath(sys.argv[1])
if not shutil.which("tmux"):
    print("tmux is not installed: skipped")
    sys.exit(SKIP)

socket = "kolvane-midi-in-%d" % os.getpid()
work = tempfile.mkdtemp()


def tmux(*args):
    return subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", *args],
                          capture_output=True, text=True).stdout


def screen():
    return tmux("capture-pane", "-p", "-t", "kv")


def fail(message):
    print("FAIL:", message)
    print("--- the screen:")
    print(screen())
    err = os.path.join(work, "stderr")
    if os.path.exists(err):
        print("--- standard error:")
        print(open(err).read())
    sys.exit(1)


def wait_for(text, seconds=5):
    end = time.time() + seconds
    while time.time() < end:
        if text in screen():
            return True
        time.sleep(0.05)
    return False


class Cable:
    """A pseudo-terminal: the program opens the slave, the test holds the master."""

    def __init__(self):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(self.master, False)

    def send(self, data):
        os.write(self.master, data)

    def read(self, seconds):
        data = bytearray()
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.master], [], [], max(0, end - time.time()))
            if ready:
                try:
                    data += os.read(self.master, 65536)
                except (BlockingIOError, OSError):
                    break
        return bytes(data)


def hexs(data):
    return " ".join("%02X" % b for b in data)


def start(args):
    status = os.path.join(work, "status")
    if os.path.exists(status):
        os.remove(status)
    tmux("kill-server")
    tmux("new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
         "cd '%s' && '%s' %s 2>'%s/stderr'; echo $? >'%s'; sleep 60"
         % (work, kolvane, args, work, status))
    if not wait_for("File not found!"):
        err = open(os.path.join(work, "stderr")).read() \
            if os.path.exists(os.path.join(work, "stderr")) else ""
        if "terminal backend is not built" in err:
            print("no terminal backend in this build: skipped")
            sys.exit(SKIP)
        fail("no start-up message")
    tmux("send-keys", "-t", "kv", "Space")
    if not wait_for(" File    Record    Playback"):
        fail("no main screen")


def quit_program():
    tmux("send-keys", "-t", "kv", "f")
    if not wait_for("Quit"):
        fail("no File menu")
    tmux("send-keys", "-t", "kv", "q")
    if wait_for("OK to proceed", 2):
        tmux("send-keys", "-t", "kv", "y")
    status = os.path.join(work, "status")
    for _ in range(100):
        if os.path.exists(status) and open(status).read().strip():
            break
        time.sleep(0.05)
    code = open(status).read().strip() if os.path.exists(status) else "none"
    if code != "0":
        fail("exit code " + code)


def loudest_sample(path):
    """The largest sample magnitude of a 16-bit WAV file."""
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            fail("%s: %d-byte samples" % (path, w.getsampwidth()))
        frames = w.readframes(w.getnframes())
    samples = memoryview(frames).cast("h")
    return max((abs(s) for s in samples), default=0)


try:
    # kv.cfg: tempo 120, rows Drum01.. on keys 35.., quantization 16 (1/64), channel 10, intro 37.
    cfg = bytearray(b"\x78\x00")
    for i in range(26):
        cfg += (b"Drum%02d" % (i + 1)).ljust(10, b"\0") if i < 25 else b"\0" * 10
        cfg += bytes([35 + i if i < 25 else 0, 0])
    cfg += b"\x10\x00" + b"\x0d\x0a\x00" + b"\x25\x00"  # 0x0A is stored as 0D 0A
    open(os.path.join(work, "kv.cfg"), "wb").write(cfg)

    # 1. Two cables.
    out, pads = Cable(), Cable()
    start("--midi raw:%s --midi-in raw:%s" % (out.path, pads.path))
    out.read(0.3)
    pads.send(bytes.fromhex("99 26 50"))
    out.send(bytes.fromhex("99 30 7F"))
    idle_out, idle_pads = out.read(0.5), pads.read(0.1)
    if idle_out != bytes.fromhex("99 26 50") or idle_pads:
        fail("idle: out got %s, pads got %s" % (hexs(idle_out), hexs(idle_pads)))
    print("idle, pads 99 26 50 -> out " + hexs(idle_out))

    tmux("send-keys", "-t", "kv", "r")
    count_in = out.read(2.3)
    if count_in[:24] != bytes.fromhex("89 25 00 99 25 3C" * 4):
        fail("count-in " + hexs(count_in[:24]))
    out.send(bytes.fromhex("99 25 7F"))  # heard back from the sound module: no input
    pads.send(bytes.fromhex("99 24 64"))
    recorded = out.read(0.5)
    tmux("send-keys", "-t", "kv", "Escape")
    recorded += out.read(0.3)
    if bytes.fromhex("99 24 64") not in recorded:
        fail("the pad hit was not passed through: " + hexs(recorded[:64]))
    if pads.read(0.1):
        fail("bytes were sent to the pads")
    time.sleep(0.3)
    # Row 1 (key 36) on screen line 17, row 2 (key 37) on line 16: only row 1 holds a hit.
    lines = screen().splitlines()
    if lines[16].count("\u2593") != 1 or lines[15].count("\u2593") != 0:
        fail("recorded rows: " + lines[15] + " / " + lines[16])
    print("recorded from the pads: row 1 line " + lines[16][15:79].rstrip())
    quit_program()

    # 2. The synthesizer sounds what the pads play.
    pads = Cable()
    start("--midi synth:pads.wav --midi-in raw:%s" % pads.path)
    time.sleep(0.3)
    pads.send(bytes.fromhex("99 26 7F"))
    time.sleep(1.0)
    quit_program()
    loud = loudest_sample(os.path.join(work, "pads.wav"))
    if loud < 1000:
        fail("the pad hit is not in pads.wav (loudest sample %d)" % loud)
    print("synth:pads.wav with a pad hit: loudest sample %d" % loud)

    # 3. No MIDI input: R says so and does not count in.
    start("--midi synth:quiet.wav")
    tmux("send-keys", "-t", "kv", "r")
    if not wait_for("No MIDI input!", 2):
        fail("no \"No MIDI input!\" message")
    print("R without input: " + [l for l in screen().splitlines() if "No MIDI" in l][0].strip())
    time.sleep(2.3)  # a count-in would be over by now
    tmux("send-keys", "-t", "kv", "Space")
    time.sleep(0.3)
    if "No MIDI input!" in screen():
        fail("the message stays after a key")
    quit_program()
    loud = loudest_sample(os.path.join(work, "quiet.wav"))
    if loud > 100:  # the synthesizer's dither alone is a sample or two
        fail("something sounded in quiet.wav (loudest sample %d)" % loud)
    print("synth:quiet.wav after R: loudest sample %d (silence)" % loud)
    print("PASS")
finally:
    tmux("kill-server")
    shutil.rmtree(work, ignore_errors=True)
