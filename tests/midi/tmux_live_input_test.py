#!/usr/bin/env python3
"""The real binary in tmux, pads on a second cable (--midi raw:OUT --midi-in raw:IN), while the
live loop plays (kv.cfg of the tests: 120 BPM, 1/64 steps, row N on key 34 + N):
1. unarmed, a pad hit is passed through to OUT and stored nowhere;
2. with overdub armed (R), a hit released at once by a note-on of velocity 0 and one released by
   a note-off are both stored, and drawn;
3. stopped, a burst of keys into the tempo prompt (S T 1 3 3 Enter at once) sets the tempo.
Usage: tmux_live_input_test.py KOLVANE"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tmux_session import Cable, TmuxSession, hexs, write_test_config  # noqa: E402

session = TmuxSession(sys.argv[1], "kolvane-live-input")
tmux, screen, fail, wait_for = session.tmux, session.screen, session.fail, session.wait_for
start, quit_program, work = session.start, session.quit_program, session.work
HIT = "\u2593"  # a hit of velocity 100 on the grid


def grid_line(line):
    """Screen line (1-based) of the grid: its 64 step cells."""
    return screen().splitlines()[line - 1][15:79]


try:
    write_test_config(work)
    out, pads = Cable(), Cable()
    start("--midi raw:%s --midi-in raw:%s" % (out.path, pads.path))
    out.read(0.3)

    # 1. The live loop, not armed: heard, not stored. Key 38 is row 4, on screen line 15.
    tmux("send-keys", "-t", "kv", "Space")
    out.read(0.3)
    pads.send(bytes.fromhex("99 26 64"))
    played = out.read(0.4)
    if bytes.fromhex("99 26 64") not in played:
        fail("unarmed loop: the pad hit was not passed through: " + hexs(played[:80]))
    if HIT in grid_line(15):
        fail("unarmed loop: the pad hit was stored: " + grid_line(15))
    print("loop playing, pads 99 26 64 -> passed through to OUT, row 4 empty")

    # 2. Overdub: key 36 (row 2, line 17) released by velocity 0 30 ms later, key 35 (row 1,
    # line 18) by a note-off 150 ms later.
    tmux("send-keys", "-t", "kv", "r")
    if not wait_for("Overdub", 2):
        fail("no \"Overdub\" on the bottom line")
    out.read(0.2)
    pads.send(bytes.fromhex("99 24 64"))
    out.read(0.03)
    pads.send(bytes.fromhex("99 24 00"))
    out.read(0.2)
    pads.send(bytes.fromhex("99 23 64"))
    out.read(0.15)
    pads.send(bytes.fromhex("89 23 40"))
    out.read(0.4)
    rows = grid_line(17), grid_line(18)
    if rows[0].count(HIT) != 1 or rows[1].count(HIT) != 1:
        fail("overdubbed rows: %r / %r" % rows)
    print("overdub: row 2 " + rows[0].rstrip())
    print("overdub: row 1 " + rows[1].rstrip())
    tmux("send-keys", "-t", "kv", "r")
    out.read(0.2)
    tmux("send-keys", "-t", "kv", "Space")
    out.read(0.3)

    # 3. A burst into a prompt: every key counts.
    tmux("send-keys", "-t", "kv", "s", "t", "1", "3", "3", "Enter")
    out.read(0.5)
    tempo_line = screen().splitlines()[20]
    if "133" not in tempo_line:
        fail("the tempo after S T 1 3 3 Enter: " + tempo_line)
    print("S T 1 3 3 Enter at once: " + tempo_line.strip())
    quit_program()
    print("PASS")
finally:
    session.close()
