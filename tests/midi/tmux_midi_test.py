#!/usr/bin/env python3
"""The real binary in tmux with a pseudo-terminal as its raw MIDI device: F1 plays a bar whose
bytes are read from the master side, a key stops it, R records bytes written into the master and
the grid shows the stored hit, Space loops the pattern while an Insert changes it, File > Quit
ends with 0. Prints the process CPU time of playback.
Usage: tmux_midi_test.py KOLVANE [PLAY_SECONDS]"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
kolvane = os.path.realpath(sys.argv[1])
play_seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
if not shutil.which("tmux"):
    print("tmux is not installed: skipped")
    sys.exit(SKIP)

socket = "kolvane-midi-%d" % os.getpid()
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
    sys.exit(1)


def wait_for(text, seconds=5):
    end = time.time() + seconds
    while time.time() < end:
        if text in screen():
            return True
        time.sleep(0.05)
    return False


master, slave = pty.openpty()
slave_path = os.ttyname(slave)
os.set_blocking(master, False)


def read_master(seconds):
    data = bytearray()
    end = time.time() + seconds
    while time.time() < end:
        ready, _, _ = select.select([master], [], [], max(0, end - time.time()))
        if ready:
            try:
                data += os.read(master, 65536)
            except BlockingIOError:
                pass
    return bytes(data)


def hexs(data):
    return " ".join("%02X" % b for b in data)


def steps_of(data):
    """Splits a playback stream at each all-notes-off."""
    marks = [i for i in range(len(data) - 2) if data[i:i + 3] == b"\xb9\x7b\x00"]
    return [data[a:b] for a, b in zip(marks, marks[1:] + [len(data)])]


try:
    # kv.cfg: tempo 120, rows Drum01.. on keys 35.., quantization 16 (1/64), channel 10, intro 37.
    cfg = bytearray(b"\x78\x00")
    for i in range(26):
        cfg += (b"Drum%02d" % (i + 1)).ljust(10, b"\0") if i < 25 else b"\0" * 10
        cfg += bytes([35 + i if i < 25 else 0, 0])
    cfg += b"\x10\x00" + b"\x0d\x0a\x00" + b"\x25\x00"  # 0x0A is stored as 0D 0A
    open(os.path.join(work, "kv.cfg"), "wb").write(cfg)

    tmux("new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
         "cd '%s' && '%s' --midi raw:%s 2>'%s/stderr'; echo $? >'%s/status'; sleep 60"
         % (work, kolvane, slave_path, work, work))
    if not wait_for("File not found!"):
        err = open(os.path.join(work, "stderr")).read() if os.path.exists(
            os.path.join(work, "stderr")) else ""
        if "terminal backend is not built" in err:
            print("no terminal backend in this build: skipped")
            sys.exit(SKIP)
        fail("no start-up message")
    tmux("send-keys", "-t", "kv", "Space")
    if not wait_for(" File    Record    Playback"):
        fail("no main screen")
    read_master(0.3)  # whatever thru or start-up sent

    # A hit on row 13 (key 48), step 0, then F1.
    tmux("send-keys", "-t", "kv", "IC")
    time.sleep(0.2)
    # The program is the child of this test's own pane, whatever else runs on the machine.
    shell = tmux("display-message", "-p", "-t", "kv", "#{pane_pid}").strip()
    pid = subprocess.run(["pgrep", "-P", shell, "-x", "kolvane"], capture_output=True,
                         text=True).stdout.split()
    pid = pid[-1] if pid else None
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
    os.write(master, bytes.fromhex("99 24 64"))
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
    print("PASS")
finally:
    tmux("kill-server")
    shutil.rmtree(work, ignore_errors=True)
