#!/usr/bin/env python3
"""The real binary in tmux with a Unix socket as its raw MIDI cable: while the live loop plays,
M mutes the row under the cursor, O solos it, - and = change the velocity of its hit, each heard
from the next bar on the cable; the grid marks the solo and the bottom line shows the velocity.
Usage: tmux_groove_test.py KOLVANE"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tmux_session import SocketCable, TmuxSession, hexs, write_test_config  # noqa: E402

BAR = 2.0  # 120 BPM
session = TmuxSession(sys.argv[1], "kolvane-groove")
keys, screen, fail, wait_for = session.keys, session.screen, session.fail, session.wait_for
cable = SocketCable()


def read(seconds):
    """What the program sends within the time."""
    return cable.read(seconds)


def stream():
    """Everything the program has sent since the loop started."""
    return bytes(b for _, b in cable.since(started))


def steps_of(data):
    """The steps of a playback stream: from each all-notes-off to the next."""
    marks = [i for i in range(len(data) - 2) if data[i:i + 3] == b"\xb9\x7b\x00"]
    return [bytes(data[a:b]) for a, b in zip(marks, marks[1:] + [len(data)])]


def bar_after(key_names, what):
    """Sends keys, listens for a bar and a bit, and gives the first step of the last bar that
    began in that time (at least 0.2 s after the keys)."""
    start = len(stream())
    keys(*key_names)
    read(BAR + 0.2)
    sent = stream()
    before = len(steps_of(sent[:start]))
    steps = steps_of(sent)
    firsts = [k for k in range(before, len(steps)) if k % 64 == 0]
    if not firsts:
        fail("no bar began after " + what)
    return steps[firsts[-1]]


try:
    write_test_config(session.work)
    session.start("--midi raw:%s" % cable.path)
    cable.accept()
    read(0.3)

    # Hits on step 0 of row 13 (key 48, the top line) and row 12 (key 47) at 127.
    keys("IC", "Down", "IC", "Up")
    time.sleep(0.2)
    started = time.monotonic()  # the loop's steps are counted from its first
    keys("Space")
    if not wait_for("\u25b2"):
        fail("the live loop did not start")
    read(0.1)

    both = bar_after([], "the start")
    muted = bar_after(["m"], "M")
    soloed = bar_after(["m", "o"], "M and O")
    softer = bar_after(["-", "-"], "- -")
    shown = screen().splitlines()
    louder = bar_after(["="], "=")
    keys("Space")
    read(0.3)
    if read(0.5):
        fail("bytes after Space stopped the loop")

    expected = [
        ("both rows", both, "B9 7B 00 99 2F 7F 30 7F 22 00"),
        ("row 13 muted", muted, "B9 7B 00 99 2F 7F 22 00"),
        ("row 13 soloed", soloed, "B9 7B 00 99 30 7F 22 00"),
        ("127 lowered twice", softer, "B9 7B 00 99 30 6F 22 00"),
        ("raised again", louder, "B9 7B 00 99 30 77 22 00"),
    ]
    for what, step, want in expected:
        if step != bytes.fromhex(want):
            fail("%s: step 0 is %s, not %s" % (what, hexs(step), want))
        print("%-18s step 0 on the cable: %s" % (what + ":", hexs(step)))
    # The solo's mark before row 13's key, the velocity on the bottom line.
    if "\u25ba48" not in shown[4]:
        fail("no solo mark on row 13: " + shown[4])
    if "Vel 111" not in shown[24]:
        fail("no velocity on the bottom line: " + shown[24])
    print("grid line of row 13: " + shown[4][:20].rstrip())
    print("bottom line:         " + shown[24].rstrip())

    session.quit_program()
    print("PASS")
finally:
    cable.close()
    session.close()
