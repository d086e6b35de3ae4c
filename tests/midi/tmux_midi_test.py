#!/usr/bin/env python3
"""The real binary in tmux with a pseudo-terminal as its raw MIDI device: F1 plays a bar whose
bytes are read from the master side, a key stops it, R records bytes written into the master and
the grid shows the stored hit, Space loops the pattern while an Insert changes it, File > Quit
ends with 0. Prints the process CPU time of playback.
Usage: tmux_midi_test.py KOLVANE [PLAY_SECONDS]"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tmux_session import Cable, TmuxSession, hexs, write_test_config  # noqa: E402

session = TmuxSession(sys.argv[1], "kolvane-midi")
play_seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
tmux, screen, fail, wait_for = session.tmux, session.screen, session.fail, session.wait_for
work = session.work
cable = Cable()
read_master = cable.read


def steps_of(data):
    """Splits a playback stream at each all-notes-off."""
    marks = [i for i in range(len(data) - 2) if data[i:i + 3] == b"\xb9\x7b\x00"]
    return [data[a:b] for a, b in zip(marks, marks[1:] + [len(data)])]


try:
    write_test_config(work)

    session.start("--midi raw:%s" % cable.path)
    read_master(0.3)  # whatever thru or start-up sent

    # A hit on row 13 (key 48), step 0, then F1.
    tmux("send-keys", "-t", "kv", "IC")
    time.sleep(0.2)
    pid = session.pid()
    tmux("send-keys", "-t", "kv", "F1")
    cpu_before = sum(map(int, open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()[11:13]))
    wall = time.time()
    played = read_master(play_seconds)
    cpu = sum(map(int, open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()[11:13])) \
        - cpu_before
    wall = time.time() - wall
    tmux("send-keys", "-t", "kv", "Escape")
    played += read_master(0.2)
    after = read_master(0.5)
    if after:
        fail("bytes after the stopping key: " + hexs(after))
    steps = steps_of(played)
    first = bytes.fromhex("B9 7B 00 99 30 7F 22 00")
    empty = bytes.fromhex("B9 7B 00 99 22 00")
    if not steps or steps[0] != first:
        fail("first step " + hexs(steps[0] if steps else b""))
    for k, step in enumerate(steps):
        if step != (first if k % 64 == 0 else empty):
            fail("step %d is %s" % (k, hexs(step)))
    print("played bar (64 steps of 1/64, 120 BPM), first 4 steps: " + hexs(b"".join(steps[:4])))
    print("steps read: %d in %.1f s; %d bytes" % (len(steps), wall, len(played)))
    print("process CPU during playback: %d ticks of %d Hz in %.1f s = %.3f %%"
          % (cpu, os.sysconf("SC_CLK_TCK"), wall,
             100.0 * cpu / os.sysconf("SC_CLK_TCK") / wall))

    # R: the count-in, then a snare (key 36: row 1) written into the master.
    tmux("send-keys", "-t", "kv", "r")
    count_in = read_master(2.3)
    if count_in[:24] != bytes.fromhex("89 25 00 99 25 3C" * 4):
        fail("count-in " + hexs(count_in[:24]))
    cable.send(bytes.fromhex("99 24 64"))
    recorded = read_master(0.5)
    tmux("send-keys", "-t", "kv", "Escape")
    recorded += read_master(0.3)
    if bytes.fromhex("99 24 64") not in recorded:
        fail("the played note was not passed through")
    time.sleep(0.3)
    # Row 1 stands on grid line 13 (screen line 17); one cell of it holds a hit.
    line = screen().splitlines()[16]
    if line.count("\u2593") != 1:
        fail("row 1 holds no recorded hit: " + line)
    print("recorded: row 1 line " + line[15:79].rstrip())
    print("passed through after the count-in: " + hexs(recorded[recorded.find(b"\x99\x24\x64"):][:3]))

    # Live: Space loops the pattern while keys act; an Insert is heard the next time round;
    # Space again stops it.
    tmux("send-keys", "-t", "kv", "Space")
    if not wait_for("\u25b2"):
        fail("no play-position mark under the grid")
    before = read_master(2.2)
    tmux("send-keys", "-t", "kv", "Right")
    time.sleep(0.1)
    tmux("send-keys", "-t", "kv", "IC")
    after_edit = read_master(4.2)
    tmux("send-keys", "-t", "kv", "Space")
    after_edit += read_master(0.3)
    if read_master(0.5):
        fail("bytes after Space stopped the loop")
    if "\u25b2" in screen().splitlines()[18]:
        fail("the play-position mark stayed after the stop")
    hit = bytes.fromhex("30 7F")
    passes = [s for s in steps_of(before + after_edit)]
    firsts = [k for k, step in enumerate(passes) if k % 64 == 1]
    heard = [k for k in firsts if hit in passes[k]]
    if not heard or heard[0] == firsts[0]:
        fail("the hit set on step 1 while playing was not heard on a later pass")
    k = heard[0]
    print("live edit, step 1 of the pass before: " + hexs(passes[k - 64]))
    print("live edit, step 1 of the pass after:  " + hexs(passes[k]))

    # File > Quit, and Y for the unsaved changes.
    session.quit_program()
    print("PASS")
finally:
    session.close()
