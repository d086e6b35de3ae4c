#!/usr/bin/env python3
"""--link against LinkHut, in a network namespace of the test's own: the peers are counted on
both sides, a tempo changes both ways (LinkHut's keys, Kolvane's tempo prompt), a start on either
side starts the other on the session's bar line, the steps keep the session's beat phase, and a
stop of Kolvane's own stops LinkHut. Usage: tmux_link_test.py KOLVANE"""
import os
import statistics
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import link_peers  # noqa: E402

link_peers.run_in_own_namespace()
kolvane_binary = sys.argv[1]
jack = link_peers.JackServer()
hut = link_peers.LinkHut(jack.env)
cable = link_peers.MidiCable()
kolvane = None


def fail(message):
    print("FAIL:", message)
    if kolvane:
        print("--- the screen:")
        print(kolvane.screen())
        print("--- standard error:", kolvane.errors())
    print("--- LinkHut:", hut.latest())
    sys.exit(1)


def phase_errors_ms(steps, beats_per_step=1 / 16):
    """How far each step is from the nearest step place of LinkHut's beats, in milliseconds."""
    records = hut.since(steps[0] - 2_000_000_000)
    errors = []
    for at in steps:
        beat = link_peers.fit_beats(records, at)
        if beat is None:
            continue
        tempo = min(records, key=lambda r: abs(r["at"] - at))["tempo"]
        off = beat / beats_per_step - round(beat / beats_per_step)
        errors.append(off * beats_per_step * 60000.0 / tempo)
    return errors


try:
    if not hut.wait_for(lambda r: True):
        fail("LinkHut prints nothing")
    hut.key("a")  # Link on
    hut.key("s")  # start/stop sync on
    if not hut.wait_for(lambda r: r["enabled"] and r["sync"]):
        fail("LinkHut did not enable Link and start/stop sync")
    hut.key("eee")  # 123 BPM: the session's tempo, before Kolvane joins
    if not hut.wait_for(lambda r: r["tempo"] == 123.0):
        fail("LinkHut's tempo did not move to 123")
    # Sessions founded within half a second of each other meet in an arbitrary order; one that
    # is older keeps its timeline, and Kolvane joins it.
    time.sleep(1.5)

    # kv.cfg says 120 BPM and 1/64.
    kolvane = link_peers.Kolvane(kolvane_binary, ["--link", "--midi", "raw:" + cable.path])

    # Peers: one on each side; joining keeps the session's tempo over kv.cfg's 120.
    if not kolvane.wait_for("LINK 1"):
        fail("the bottom line does not show LINK 1")
    if not hut.wait_for(lambda r: r["peers"] == 1):
        fail("LinkHut does not count Kolvane")
    if not kolvane.wait_for("Tempo=123"):
        fail("Kolvane did not take the session's tempo 123")
    bottom = kolvane.screen().splitlines()[24]
    print("peers: LinkHut 1, Kolvane's bottom line: " + bottom.strip())

    # A peer's tempo shows in the settings panel.
    hut.key("ee")
    if not kolvane.wait_for("Tempo=125"):
        fail("LinkHut's 125 did not reach the settings panel")
    # The followed tempo is heard and shown, not written into the song: saved now, the song keeps
    # its own tempo (kv.cfg's 120), and nothing was marked as changed.
    if kolvane.screen().splitlines()[24][65:66] == "*":  # the marker's column
        fail("the peer's tempo marked the song as changed")
    kolvane.keys("f")
    kolvane.wait_for("Quit")
    kolvane.keys("a")
    if not kolvane.wait_for("Enter Patterns"):
        fail("no save-as prompt")
    kolvane.keys("peer", "Enter")
    saved = os.path.join(kolvane.work, "peer.kvp")
    for _ in range(100):
        if os.path.exists(saved) and os.path.getsize(saved) >= 2:
            break
        time.sleep(0.05)
    if not os.path.exists(saved):
        fail("File > save as wrote no peer.kvp")
    song_tempo = struct.unpack("<h", open(saved, "rb").read(2))[0]
    if song_tempo != 120:
        fail("the saved song's tempo is %d, not its own 120" % song_tempo)
    print("followed tempo 125 shown; the song saved with its own tempo %d" % song_tempo)
    # A tempo typed in Kolvane becomes the session's.
    typed = kolvane.set_tempo(97)
    seen = hut.wait_for(lambda r: r["tempo"] == 97.0)
    if not seen:
        fail("Kolvane's 97 did not reach LinkHut")
    print("tempo both ways: LinkHut 125 shown in Kolvane; Kolvane's 97 shown by LinkHut %.0f ms "
          "after Enter" % ((seen["at"] - typed) / 1e6))

    # LinkHut starts: Kolvane plays from the session's next bar line.
    start = link_peers.now_ns()
    hut.key(" ")
    if not hut.wait_for(lambda r: r["playing"]):
        fail("LinkHut did not start")
    time.sleep(6.0)
    steps = cable.step_times(since=start)
    if len(steps) < 30:
        fail("Kolvane played %d steps in 6 s after LinkHut's start" % len(steps))
    first_beat = link_peers.fit_beats(hut.since(start), steps[0])
    if first_beat is None or abs(first_beat - round(first_beat / 4) * 4) > 0.05:
        fail("the first step is at LinkHut's beat %s, not on a bar line" % first_beat)
    errors = phase_errors_ms(steps[1:])
    typical = statistics.median(abs(e) for e in errors)
    worst = max(abs(e) for e in errors)
    print("beat phase against LinkHut's printed beats: %d steps, median %.2f ms, worst %.2f ms; "
          "first step at LinkHut's beat %.3f" % (len(errors), typical, worst, first_beat))
    # LinkHut's beats come with two decimals every 10 ms: a fit is good to a few milliseconds.
    if typical > 4.0 or worst > 12.0:
        fail("the steps are off LinkHut's beats")
    # LinkHut stops: so does Kolvane.
    hut.key(" ")
    stopped = hut.wait_for(lambda r: not r["playing"], 3)
    if not stopped:
        fail("LinkHut did not stop")
    time.sleep(0.5)
    late = cable.step_times(since=stopped["at"] + 100_000_000)
    if late:
        fail("Kolvane played %d steps after LinkHut stopped" % len(late))
    # Kolvane's own stop (F1, then a key) stops LinkHut.
    kolvane.keys("F1")
    time.sleep(1.0)
    kolvane.keys("Escape")
    if not hut.wait_for(lambda r: not r["playing"], 3):
        fail("Kolvane's stop did not stop LinkHut")
    # Kolvane's own start starts LinkHut.
    kolvane.keys("F1")
    if not hut.wait_for(lambda r: r["playing"], 5):
        fail("Kolvane's start did not start LinkHut")
    kolvane.keys("Escape")
    if not hut.wait_for(lambda r: not r["playing"], 3):
        fail("the second stop did not stop LinkHut")
    print("start and stop both ways: LinkHut's start and stop started and stopped Kolvane, "
          "Kolvane's F1 started LinkHut and its stop stopped it")

    kolvane.quit_program()
    print("PASS")
finally:
    if kolvane:
        kolvane.close()
    cable.close()
    hut.close()
    jack.close()
