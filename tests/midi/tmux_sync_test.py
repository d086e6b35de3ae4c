#!/usr/bin/env python3
"""The real binary in tmux with the timing options, a pseudo-terminal as the MIDI cable.
1. --clock-out: "CLK OUT" on the bottom line; the live loop (Space) sends Start, 24 clocks a beat
   with a step every 6 clocks at 1/16, and Stop when Space stops it.
2. --clock-in: a clock at 140 BPM on the cable starts the live loop, the bottom line and the
   settings panel show 140.0, no clock comes back out; the clock's loss stops the loop.
3. No option: no timing byte leaves, and the bottom line is the original's.
4. --jack-transport follow beside the cable, on a JACK server of the test's own: jack_transport's
   play starts the loop ("JACK PLAY", steps on the cable), its stop stops it ("JACK STOP").
Usage: tmux_sync_test.py KOLVANE"""
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from jack_server import JackServer  # noqa: E402
from tmux_session import Cable, TmuxSession, write_test_config  # noqa: E402

session = TmuxSession(sys.argv[1], "kolvane-sync")
tmux, screen, fail, wait_for = session.tmux, session.screen, session.fail, session.wait_for
start, quit_program, work = session.start, session.quit_program, session.work


def bottom_line():
    lines = screen().splitlines()
    return lines[24] if len(lines) > 24 else ""


try:
    # The test kv.cfg at 1/16 (quantization 4): a step is 6 clocks.
    write_test_config(work)
    cfg = bytearray(open(os.path.join(work, "kv.cfg"), "rb").read())
    cfg[2 + 26 * 12] = 4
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
    # The tempo is read off a clock this test times with sleeps: on a loaded machine its tenth
    # may stand off for a moment, and settles while the clock goes on.
    settled = time.monotonic() + 3.0
    while ("CLK IN 140.0" not in shown or "Tempo=140.0" not in shown) and \
            time.monotonic() < settled:
        received += cable.read(0.2)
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
    plain_line = bottom_line()
    if "CLK" in plain_line or "JACK" in plain_line:
        fail("a sync source on the bottom line without an option: " + plain_line)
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
                                                                        plain_line.strip()))
    quit_program()

    # 4. The JACK transport, followed.
    if not shutil.which("jackd") or not shutil.which("jack_transport"):
        print("no jackd or jack_transport: the JACK part is skipped")
    else:
        server = JackServer("sync").use()
        control = None
        try:
            out = Cable()
            start("--midi raw:%s --jack-transport follow" % out.path)
            if "JACK STOP" not in bottom_line():
                fail("no JACK STOP on the bottom line: " + bottom_line())
            control = subprocess.Popen(["jack_transport"], stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            out.read(0.3)
            control.stdin.write(b"play\n")
            control.stdin.flush()
            if not wait_for("JACK PLAY", 3):
                fail("no JACK PLAY after jack_transport's play")
            played = out.read(1.0)
            steps = played.count(0xB9)
            if not 6 <= steps <= 10:  # 1/16 at 120 BPM: 8 a second
                fail("%d steps in a second of the rolling transport" % steps)
            control.stdin.write(b"stop\n")
            control.stdin.flush()
            if not wait_for("JACK STOP", 3):
                fail("no JACK STOP after jack_transport's stop")
            out.read(0.3)
            if out.read(0.5).count(0xB9):
                fail("steps go on after the transport stopped")
            print("--jack-transport follow: %d steps in a second of jack_transport's play, "
                  "none after its stop" % steps)
            quit_program()
        finally:
            if control:
                control.stdin.close()
                control.wait(timeout=10)
            server.close()
    print("PASS")
finally:
    session.close()
