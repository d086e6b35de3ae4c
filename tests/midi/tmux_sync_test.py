#!/usr/bin/env python3
"""The real binary in tmux with the timing options, a pseudo-terminal as the MIDI cable.
1. --clock-out: "CLK OUT" on the bottom line; the live loop (Space) sends Start, 24 clocks a beat
   with a step every 6 clocks at 1/16, and Stop when Space stops it.
2. --clock-in: a clock at 140 BPM on the cable starts the live loop, the bottom line and the
   settings panel show 140.0, no clock comes back out; the clock's loss stops the loop.
3. No option: no timing byte leaves, and the bottom line is the original's.
Usage: tmux_sync_test.py KOLVANE"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77
kolvane = os.path.realpath(sys.argv[1])
if not shutil.which("tmux"):
    print("tmux is not installed: skipped")
    sys.exit(SKIP)

socket = "kolvane-sync-%d" % os.getpid()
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


def bottom_line():
    lines = screen().splitlines()
    return lines[24] if len(lines) > 24 else ""


try:
    # kv.cfg: tempo 120, rows Drum01.. on keys 35.., quantization 4 (1/16), channel 10, intro 37.
    cfg = bytearray(b"\x78\x00")
    for i in range(26):
        cfg += (b"Drum%02d" % (i + 1)).ljust(10, b"\0") if i < 25 else b"\0" * 10
        cfg += bytes([35 + i if i < 25 else 0, 0])
    cfg += b"\x04\x00" + b"\x0d\x0a\x00" + b"\x25\x00"  # 0x0A is stored as 0D 0A
    open(os.path.join(work, "kv.cfg"), "wb").write(cfg)

    # 1. Clock out on the live loop.
    out = Cable()
    start("--midi raw:%s --clock-out" % out.path)
    if "CLK OUT" not in bottom_line():
        fail("no CLK OUT on the bottom line: " + bottom_line())
    out.read(0.3)
    tmux("send-keys", "-t", "kv", "Space")
    played = out.read(2.0)
    tmux("send-keys", "-t", "kv", "Space")
    played += out.read(0.5)
    timing = [b for b in played if b in (0xF8, 0xFA, 0xFC, 0xB9)]
    if not timing or timing[0] != 0xFA or timing[-1] != 0xFC:
        fail("Start first and Stop last: %s" % timing[:4])
    clocks = timing.count(0xF8)
    if not 90 <= clocks <= 102:  # two seconds at 120 BPM are four beats, 96 clocks
        fail("%d clocks in two seconds" % clocks)
    # Each step's first byte comes right after its clock: every 6th.
    between, run = [], 0
    for b in timing[1:-1]:
        if b == 0xF8:
            run += 1
        else:
            between.append(run)
            run = 0
    if between[0] != 1 or any(n != 6 for n in between[1:]):
        fail("clocks before each step: %s" % between[:12])
    print("--clock-out: FA, %d clocks, a step every %d clocks, FC" % (clocks, between[1]))
    quit_program()

    # 2. Clock in at 140 BPM.
    cable = Cable()
    start("--midi raw:%s --clock-in" % cable.path)
    if "CLK IN --" not in bottom_line():
        fail("no CLK IN -- on the bottom line: " + bottom_line())
    cable.read(0.3)
    received = bytearray()
    stop_sending = threading.Event()

    def source():
        period = 60.0 / (24 * 140)
        t0 = time.monotonic()
        cable.send(b"\xfa")
        k = 0
        while not stop_sending.is_set():
            due = t0 + k * period
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            cable.send(b"\xf8")
            k += 1

    sender = threading.Thread(target=source)
    sender.start()
    received += cable.read(2.5)
    shown = screen()
    stop_sending.set()
    sender.join()
    received += cable.read(1.0)
    if "CLK IN 140.0" not in shown:
        fail("the bottom line does not show CLK IN 140.0")
    if "Tempo=140.0" not in shown:
        fail("the settings panel does not show Tempo=140.0")
    if 0xF8 in received or 0xFA in received:
        fail("incoming clock came back out")
    steps = received.count(0xB9)
    if steps < 15:
        fail("only %d steps played in 2.5 s of clock at 140 BPM" % steps)
    after = cable.read(0.8)
    if 0xB9 in after:
        fail("steps go on after the clock stopped")
    if not wait_for("CLK IN --", 2):
        fail("the bottom line still shows a tempo")
    print("--clock-in: %d steps on a 140 BPM clock, shown as CLK IN 140.0 and Tempo=140.0, "
          "none after its loss" % steps)
    quit_program()

    # 3. No option: nothing of it.
    out = Cable()
    start("--midi raw:%s" % out.path)
    seed_line = bottom_line()
    if "CLK" in seed_line or "JACK" in seed_line:
        fail("a sync source on the bottom line without an option: " + seed_line)
    out.read(0.3)
    tmux("send-keys", "-t", "kv", "Space")
    played = out.read(1.0)
    tmux("send-keys", "-t", "kv", "Space")
    played += out.read(0.3)
    if any(b in played for b in (0xF8, 0xFA, 0xFB, 0xFC)):
        fail("timing bytes without --clock-out")
    if 0xB9 not in played:
        fail("nothing played")
    print("no option: %d bytes played, no timing byte; bottom line %r" % (len(played),
                                                                        seed_line.strip()))
    quit_program()
    print("PASS")
finally:
    tmux("kill-server")
    shutil.rmtree(work, ignore_errors=True)
