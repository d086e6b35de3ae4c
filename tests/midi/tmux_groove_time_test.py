#!/usr/bin/env python3
"""The real binary in tmux with a Unix socket as its raw MIDI cable, while the live loop plays:
W sets a swing of 66 % (the hit on the 1/16 off-beat comes 0.32 of a 1/16 late, the downbeat
stays), L a length of 48 cells (the bar lasts three quarters), G the triplet grid (36 cells of
1/48, the hit moved to its nearest cell), each heard from the next bar, timed as the cable
receives it.
Usage: tmux_groove_time_test.py KOLVANE"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tmux_session import SocketCable, TmuxSession, write_test_config  # noqa: E402

BEAT = 0.5  # 120 BPM
SIXTEENTH = BEAT / 4
session = TmuxSession(sys.argv[1], "kolvane-groove-time")
keys, screen, fail, wait_for = session.keys, session.screen, session.fail, session.wait_for
cable = SocketCable()


def hits(seconds):
    """The times the cable received a hit of row 13 within the time, from now."""
    start = time.monotonic()
    time.sleep(seconds)
    received = cable.since(start)
    data = bytes(b for _, b in received)
    times, at = [], data.find(b"\x30\x7f")
    while at >= 0:
        times.append(received[at + 1][0])  # when the hit had come whole
        at = data.find(b"\x30\x7f", at + 2)
    return times


def period(times):
    """The time from one downbeat to the next: hits two apart are a bar apart."""
    return sorted(b - a for a, b in zip(times, times[2:]))[len(times[2:]) // 2]


def gap(times):
    """The time from a downbeat to the off-beat after it (the smaller of the two gaps)."""
    gaps = [b - a for a, b in zip(times, times[1:])]
    return sorted(gaps)[len(gaps) // 4]


def check(what, value, want, within=0.006):
    print("%-34s %7.1f ms (expected %.1f ms)" % (what, value * 1000, want * 1000))
    if abs(value - want) > within:
        fail("%s: %.1f ms, not %.1f ms" % (what, value * 1000, want * 1000))


try:
    write_test_config(session.work)
    session.start("--midi raw:%s" % cable.path)
    cable.accept()
    hits(0.3)

    # Row 13 (key 48, the top line): a hit on cell 0 and on cell 4, the 1/16 off-beat.
    keys("IC", "Right", "Right", "Right", "Right", "IC", "Home")
    time.sleep(0.2)
    keys("Space")
    if not wait_for("\u25b2"):
        fail("the live loop did not start")
    straight = hits(4.2)
    check("straight: downbeat to off-beat", gap(straight), SIXTEENTH)
    check("straight: bar", period(straight), 4 * BEAT)

    keys("w")
    if not wait_for("Swing (50-75 %):"):
        fail("W asked nothing")
    keys("6", "6", "Enter")
    hits(2.2)  # the bar in which it was typed
    swung = hits(4.2)
    check("swing 66: downbeat to off-beat", gap(swung), SIXTEENTH * 1.32)
    check("swing 66: bar", period(swung), 4 * BEAT)

    keys("l")
    if not wait_for("Steps (1-64):"):
        fail("L asked nothing")
    keys("4", "8", "Enter")
    hits(2.2)
    short = hits(3.2)
    check("48 cells: bar", period(short), 3 * BEAT)
    check("48 cells: downbeat to off-beat", gap(short), SIXTEENTH * 1.32)

    # The triplet grid: 48 cells become 36 of 1/48, still three quarters; the off-beat's cell 4
    # of 1/64 goes to cell 3 of 1/48, the same place.
    keys("g")
    hits(2.2)
    triplet = hits(3.2)
    check("triplet, 36 cells: bar", period(triplet), 3 * BEAT)
    check("triplet: downbeat to off-beat", gap(triplet), SIXTEENTH * 1.32)
    keys("Space")
    time.sleep(0.3)
    shown = screen()
    if "*" not in shown.splitlines()[24]:
        fail("the song is not marked changed: " + shown.splitlines()[24])

    session.quit_program()
    print("PASS")
finally:
    cable.close()
    session.close()
