#!/usr/bin/env python3
"""The network tempo session's figures, in a network namespace of the run's own (never on the
machine's interfaces): Kolvane with --link beside LinkHut (on a dummy JACK server) and a session
peer built on the same library (bench/link_peer), which reads the session's timeline exactly.

  beat phase: each step of Kolvane (1/64 at 97 BPM, read from a Unix-socket MIDI cable) against
              the session's beat at that moment, as the peer reads it and as LinkHut prints it;
  start:      LinkHut's start, and the distance of Kolvane's first step from its bar line;
  tempo:      a tempo typed in Kolvane until the peer and LinkHut have it, and LinkHut's tempo
              key until the peer has it and Kolvane's settings panel shows it.

Usage: link_bench.py BUILD [--seconds N] [--write RESULTS.md]  (BUILD holds kolvane and
bench/link_peer); KOLVANE_LINK_ERRORS=FILE also writes each step's time and error there."""
import argparse
import datetime
import os
import queue
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "midi"))
sys.path.insert(0, here)
import link_peers  # noqa: E402
from kvbench import MidiCable, probe_result  # noqa: E402

TEMPO = 97
STEP_BEATS = 1 / 16  # 1/64 quantization


def percentile(values, q):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(q / 100 * (len(ordered) - 1))))]


class SessionPeer:
    """bench/link_peer: questions on its input, answers and tempo changes on its output."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         text=True, bufsize=1)
        self.answers = queue.Queue()
        self.changes = []  # (time, bpm)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if words and words[0] == "changed":
                with self.lock:
                    self.changes.append((int(words[1]), float(words[2])))
            elif words:
                self.answers.put(words)

    def ask(self, question):
        self.process.stdin.write(question + "\n")
        self.process.stdin.flush()
        return self.answers.get(timeout=5)

    def beat(self, at):
        return float(self.ask("beat %d" % at)[1])

    def change_after(self, at, bpm, timeout=5.0):
        """When the peer heard the session's tempo become `bpm`, after `at`."""
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                for t, b in self.changes:
                    if t >= at and abs(b - bpm) < 0.01:
                        return t
            time.sleep(0.005)
        return None

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=5)


def screen_shows(kolvane, text, since, timeout=5.0):
    """The first time the screen was seen showing a text (polled as fast as tmux answers)."""
    end = time.time() + timeout
    while time.time() < end:
        if text in kolvane.screen():
            return link_peers.now_ns()
        time.sleep(0.001)
    return None


def ms(ns):
    return "%.1f" % (ns / 1e6) if ns is not None else "none"


def run(args):
    rows = []
    jack = link_peers.JackServer()
    hut = link_peers.LinkHut(jack.env)
    peer = SessionPeer(os.path.join(args.build, "bench", "link_peer"))
    cable = MidiCable("socket")
    kolvane = None
    try:
        hut.wait_for(lambda r: True)
        hut.key("as")  # Link and start/stop sync on
        hut.wait_for(lambda r: r["enabled"] and r["sync"])
        time.sleep(1.5)  # an older session than Kolvane's: it is the one Kolvane joins
        # kv.cfg says 120 BPM and 1/64.
        kolvane = link_peers.Kolvane(os.path.join(args.build, "kolvane"),
                                     ["--link", "--midi", "raw:" + cable.path])
        cable.connected()
        if not kolvane.wait_for("LINK 2", 10):
            raise RuntimeError("Kolvane did not join: " + kolvane.screen() + kolvane.errors())

        # Tempo typed in Kolvane: Enter until the peer hears it and LinkHut prints it.
        to_peer, to_hut = [], []
        for i in range(args.repeats):
            bpm = TEMPO + 1 + (i % 2)
            typed = kolvane.set_tempo(bpm)
            heard = peer.change_after(typed, bpm)
            printed = hut.wait_for(lambda r, b=bpm: r["tempo"] == float(b))
            to_peer.append(heard - typed if heard else None)
            to_hut.append(printed["at"] - typed if printed else None)
            time.sleep(0.3)
        rows.append(("tempo Kolvane to peers",
                     "Enter of the tempo prompt (tmux) until the session peer's tempo callback / "
                     "LinkHut's printed tempo (printed every 10 ms); %d changes" % args.repeats,
                     "peer: median %s ms, max %s ms; LinkHut: median %s ms, max %s ms" % (
                         ms(percentile([v for v in to_peer if v], 50)),
                         ms(max((v for v in to_peer if v), default=None)),
                         ms(percentile([v for v in to_hut if v], 50)),
                         ms(max((v for v in to_hut if v), default=None)))))

        # LinkHut's tempo key: until the peer hears it and Kolvane's settings panel shows it.
        to_peer, to_screen = [], []
        current = round(float(peer.ask("tempo")[1]))
        for i in range(args.repeats):
            up = i % 2 == 0
            current += 1 if up else -1
            pressed = link_peers.now_ns()
            hut.key("e" if up else "w")
            heard = peer.change_after(pressed, current)
            shown = screen_shows(kolvane, "Tempo=%d.0" % current, pressed)
            to_peer.append(heard - pressed if heard else None)
            to_screen.append(shown - pressed if shown else None)
            time.sleep(0.3)
        rows.append(("tempo LinkHut to Kolvane",
                     "LinkHut's key until the session peer's tempo callback / Kolvane's settings "
                     "panel shows it (tmux capture-pane polled, about 3 ms each); %d changes"
                     % args.repeats,
                     "peer: median %s ms, max %s ms; Kolvane's screen: median %s ms, max %s ms" % (
                         ms(percentile([v for v in to_peer if v], 50)),
                         ms(max((v for v in to_peer if v), default=None)),
                         ms(percentile([v for v in to_screen if v], 50)),
                         ms(max((v for v in to_screen if v), default=None)))))

        # Back to 97 from Kolvane, then LinkHut starts and both play.
        kolvane.set_tempo(TEMPO)
        peer.change_after(0, TEMPO)
        time.sleep(0.5)
        # The far end of the cable is read by a process of its own at real-time priority.
        cable.drain()
        probe, out = cable.probe("onsets", args.seconds + 3)
        time.sleep(0.2)
        start = link_peers.now_ns()
        hut.key(" ")
        steps = probe_result(probe, out)
        hut.key(" ")
        time.sleep(0.5)
        if len(steps) < 10:
            raise RuntimeError("Kolvane played %d steps" % len(steps))
        tempo = float(peer.ask("tempo")[1])
        beat_ms = 60000.0 / tempo
        errors = []
        for at in steps:
            beat = peer.beat(at)
            errors.append((beat / STEP_BEATS - round(beat / STEP_BEATS)) * STEP_BEATS * beat_ms)
        if os.environ.get("KOLVANE_LINK_ERRORS"):
            with open(os.environ["KOLVANE_LINK_ERRORS"], "w") as f:
                for at, e in zip(steps, errors):
                    f.write("%d %.4f\n" % (at - steps[0], e))
        first_beat = peer.beat(steps[0])
        bar_error = (first_beat / 4 - round(first_beat / 4)) * 4 * beat_ms
        absolute = [abs(e) for e in errors]
        rows.append(("Link beat phase against the session",
                     "each step of %d s of 1/64 at %d BPM, read from a socket cable by "
                     "bench/midi_probe.py at real-time priority, against the session peer's "
                     "beat at its arrival" % (args.seconds, TEMPO),
                     "p50 %.3f ms, p99 %.3f ms, max %.3f ms; mean %+.3f ms; %d steps" % (
                         percentile(absolute, 50), percentile(absolute, 99), max(absolute),
                         sum(errors) / len(errors), len(errors)), "p99 < 1 ms",
                     percentile(absolute, 99) < 1.0))
        records = hut.since(start)
        hut_errors = []
        for at in steps[1:-1]:
            beat = link_peers.fit_beats(records, at)
            if beat is not None:
                hut_errors.append(abs(beat / STEP_BEATS - round(beat / STEP_BEATS))
                                  * STEP_BEATS * beat_ms)
        rows.append(("Link beat phase against LinkHut",
                     "the same steps against a line fitted through LinkHut's printed beats "
                     "(two decimals every 10 ms) within 0.6 s of each",
                     "p50 %.3f ms, p99 %.3f ms, max %.3f ms; %d steps" % (
                         percentile(hut_errors, 50), percentile(hut_errors, 99),
                         max(hut_errors, default=float("nan")), len(hut_errors)),
                     "p99 < 1 ms", percentile(hut_errors, 99) < 1.0))
        rows.append(("start on the bar line", "LinkHut's start key; Kolvane's first step "
                     "against the session's bar line (peer)",
                     "first step %+.3f ms from its bar line, %.0f ms after the key" % (
                         bar_error, (steps[0] - start) / 1e6)))
        kolvane.quit_program()
    finally:
        if kolvane:
            kolvane.close()
        cable.close()
        try:
            peer.close()
        except Exception:
            pass
        hut.close()
        jack.close()
    return rows


def table(rows, command):
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    out = ["Command: `%s`, run %s, load average at the start %s." % (
        command, datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), load), "",
           "| figure | how | result | goal | |", "|---|---|---|---|---|"]
    for row in rows:
        figure, how, result = row[:3]
        goal = row[3] if len(row) > 3 else "reported"
        verdict = ("met" if row[4] else "**missed**") if len(row) > 4 else ""
        out.append("| %s | %s | %s | %s | %s |" % (figure, how, result, goal, verdict))
    return "\n".join(out) + "\n"


NOTES = """
How to read it:

- Everything runs in a network namespace the benchmark makes (`unshare -n`, loopback only, with
  multicast routed on it): Kolvane (`--link --midi raw:SOCKET`, tmux), LinkHut on a dummy JACK
  server (driven by its keys on a pseudo-terminal) and `bench/link_peer`, a peer built on the same
  library that answers the session's beat at any CLOCK_MONOTONIC time to the nanosecond.
- The step times are when `bench/midi_probe.py` (its own process, real-time priority) read each
  step's first byte from the socket, so they include the cable and the reader's wake-up (about
  0.07 ms at the median on this machine, see "cable alone: socket" above).
- "Against the session": the peer's beat at each step's arrival. Its mean is also the distance
  between the peer's and Kolvane's idea of the shared timeline, which the library estimates from
  pings between the peers; the spread around that mean is Kolvane's own jitter.
- "Against LinkHut": LinkHut prints its beat with two decimals every 10 ms; a straight line
  through the prints within 0.6 s of a step gives its beat there, so this figure carries some
  error of the fit as well.
- The tempo figures go through tmux (keys in, the screen polled) and LinkHut's own key handling,
  which take several milliseconds by themselves; the peer's callback time is the network's share.
"""


def write(path, text):
    begin, end = "<!-- link: written by bench/link_bench.py -->", "<!-- /link -->"
    old = open(path).read() if os.path.exists(path) else ""
    section = "%s\n## The network tempo session (--link)\n\n%s%s%s" % (begin, text, NOTES, end)
    if begin in old and end in old:
        new = old[:old.index(begin)] + section + old[old.index(end) + len(end):]
    else:
        new = old.rstrip("\n") + "\n\n" + section + "\n"
    open(path, "w").write(new)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--repeats", type=int, default=6)
    parser.add_argument("--write")
    parser.add_argument("--command", default="bench/link_bench.py")
    args = parser.parse_args()
    link_peers.run_in_own_namespace()
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
    except OSError:
        pass  # ordinary scheduling: the cable's times are less sharp
    text = table(run(args), args.command)
    print(text)
    if args.write:
        write(args.write, text)


if __name__ == "__main__":
    main()
