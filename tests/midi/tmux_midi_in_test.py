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
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tmux_session import Cable, TmuxSession, hexs, write_test_config  # noqa: E402

session = TmuxSession(sys.argv[1], "kolvane-midi-in")
tmux, screen, fail, wait_for = session.tmux, session.screen, session.fail, session.wait_for
start, quit_program, work = session.start, session.quit_program, session.work


def loudest_sample(path):
    """The largest sample magnitude of a 16-bit WAV file."""
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            fail("%s: %d-byte samples" % (path, w.getsampwidth()))
        frames = w.readframes(w.getnframes())
    samples = memoryview(frames).cast("h")
    return max((abs(s) for s in samples), default=0)


try:
    write_test_config(work)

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
    session.close()
