#!/usr/bin/env python3
"""The real binary in tmux with a Unix socket as its raw MIDI cable: K turns the click on, Enter
plays the song (1, 2, 3), B 4 plays pattern 4 once from the next bar line and the song goes on at
the entry it has reached; four taps of T 600 ms apart set 100 BPM; Space loops the pattern that
sounds from the next bar line, Space again stops. Prints the step bytes with their times around
the fill and the tapped tempo.
Usage: tmux_live_keys_test.py KOLVANE"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tmux_session import SocketCable, TmuxSession, hexs, write_test_config  # noqa: E402

ROWS, STEPS, PATTERNS = 25, 64, 8
CLICK_KEY = 0x25  # the test kv.cfg's count-in key


def song_file():
    """Pattern N sounds row N-1 (key 34 + N) on its first step only; the song is 1, 2, 3."""
    names = b"".join(("Live %d" % (p + 1)).encode().ljust(20, b"\0") for p in range(PATTERNS))
    grid = bytes(100 if r == p and s == 0 else 0
                 for p in range(PATTERNS) for r in range(ROWS) for s in range(STEPS))
    slots = b"".join((b"Drum%02d" % (i + 1)).ljust(10, b"\0") + struct.pack("<h", 35 + i)
                     if i < ROWS else b"\0" * 12 for i in range(26))
    return struct.pack("<h", 120) + names + grid + slots + b"123".ljust(30, b"\0")


def steps_of(received):
    """The steps: each from an all-notes-off (B9 7B 00) to the next, with its time."""
    data = bytes(b for _, b in received)
    marks = [i for i in range(len(data) - 2) if data[i:i + 3] == b"\xb9\x7b\x00"]
    return [(received[a][0], data[a:b]) for a, b in zip(marks, marks[1:] + [len(data)])]


def pattern_of(step):
    """The pattern a bar's first step names by its one key (0: none)."""
    keys = step[4:step.find(b"\x22\x00")]
    return keys[0] - 34 if len(keys) == 2 else 0


session = TmuxSession(sys.argv[1], "kolvane-live-keys")
screen, fail, wait_for, keys = session.screen, session.fail, session.wait_for, session.keys
cable = SocketCable()
try:
    write_test_config(session.work)
    with open(os.path.join(session.work, "live.kvp"), "wb") as f:
        f.write(song_file())
    session.start("--midi raw:%s" % cable.path)
    cable.accept()
    for key in ("f", "l", "Enter"):
        keys(key)
        time.sleep(0.3)
    if not wait_for("live.kvp"):
        fail("the song was not loaded")

    keys("k")
    if not wait_for("Click"):
        fail("no Click on the bottom line")
    started = time.monotonic()
    keys("Enter")
    time.sleep(0.5)
    keys("b")
    if not wait_for("Fill: Ptn _", 1):
        fail("B shows no wait for its digit")
    keys("4")
    if not wait_for("Fill: Ptn 4", 1):
        fail("no Fill: Ptn 4 on the bottom line")
    time.sleep(6.5)  # bars 1 to 3 of 2 s, into the fourth
    if "Fill:" in screen().splitlines()[24]:
        fail("the fill still shows after its bar")

    # Each tap on its own time, 600 ms after the first's, whatever send-keys takes.
    first_tap = time.monotonic()
    for k in range(4):
        time.sleep(max(0.0, first_tap + 0.6 * k - time.monotonic()))
        keys("t")
    time.sleep(0.5)
    shown = screen().splitlines()
    tempo = shown[20][53:56].strip()
    if "Tap 10" not in shown[24] and "Tap 9" not in shown[24]:
        fail("no Tap on the bottom line: " + shown[24])
    if not tempo.isdigit() or not 99 <= int(tempo) <= 101:
        fail("tapped tempo " + tempo)
    keys("Space")
    time.sleep(4.5)
    keys("Space")
    time.sleep(0.5)
    stopped = time.monotonic()
    time.sleep(0.5)
    if cable.since(stopped):
        fail("bytes after Space stopped: " + hexs(b for _, b in cable.since(stopped)))

    steps = steps_of(cable.since(started))
    if len(steps) < 4 * 64:
        fail("%d steps" % len(steps))
    bars = [pattern_of(steps[i][1]) for i in range(0, 4 * 64, 64)]
    if bars != [1, 4, 3, 1]:
        fail("bars played %s, not the song 1 with the fill 4 in place of 2, then 3, 1" % bars)
    # The click after each beat's step, the bar's first beat the loudest.
    for k, (_, step) in enumerate(steps[:4 * 64]):
        click = bytes([0x99, CLICK_KEY])
        want = b"" if k % 16 else click + bytes([0x7F if k % 64 == 0 else 0x50])
        got = step[step.find(b"\x22\x00") + 2:]
        if got != want:
            fail("step %d: after its closing pair %s, not %s" % (k, hexs(got), hexs(want)))
    print("tapped tempo (4 taps of T due 600 ms apart, through tmux send-keys): %s BPM" % tempo)
    print("bars played after Enter with B 4 in the first: %s" % bars)
    print("steps around the fill's end (ms after the first step, bytes):")
    first = steps[0][0]
    for k in list(range(60, 68)) + list(range(124, 132)):
        t, step = steps[k]
        print("  bar %d step %2d  %8.1f ms  %s" % (k // 64 + 1, k % 64, (t - first) * 1000,
                                                 hexs(step)))
    session.quit_program()
    print("PASS")
finally:
    session.close()
    cable.close()
