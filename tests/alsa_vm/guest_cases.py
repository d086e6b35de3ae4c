#!/usr/bin/env python3
"""Inside the virtual machine with a kernel sequencer: the sequencer tests of kolvane_tests, then
the real binary in tmux against Midi Through (14:0), the VirMIDI ports (their raw devices
/dev/snd/midiC0D0..3 are the far ends of cables) and aseqdump clients that come and go. Prints
PASS or FAIL for each case and exits 1 when any failed.
Usage: guest_cases.py KOLVANE KOLVANE_TESTS RESULTS"""
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tmux_session import Cable, TmuxSession, hexs, read_for, write_test_config  # noqa: E402

kolvane, kolvane_tests = sys.argv[1], sys.argv[2]
outcomes = []


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def report(name, passed, detail):
    outcomes.append(passed)
    print("%s %s: %s" % ("PASS" if passed else "FAIL", name, detail), flush=True)


class Dump:
    """aseqdump in the background: with a port, what that port sends; without, a client
    "aseqdump" whose port takes what is sent to it. Collects the event lines."""

    def __init__(self, port=None):
        args = ["aseqdump"] + (["-p", port] if port else [])
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, bufsize=1)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        time.sleep(0.3)

    def _read(self):
        for line in self.process.stdout:
            if re.match(r"^\s*\d+:\d+\s", line):
                self.lines.append(line.strip())

    def events(self, kind=None):
        return [line for line in self.lines if kind is None or kind in line]

    def take(self, seconds=0.0):
        time.sleep(seconds)
        got, self.lines = self.lines, []
        return got

    def stop(self):
        self.process.terminate()
        self.process.wait()


class RawPort:
    """The raw side of a VirMIDI port: bytes written come out of its sequencer port as events,
    events sent to its sequencer port come out as bytes."""

    def __init__(self, number):
        self.fd = os.open("/dev/snd/midiC0D%d" % number, os.O_RDWR | os.O_NONBLOCK)

    def send(self, data):
        while data:
            try:
                data = data[os.write(self.fd, data):]
            except BlockingIOError:
                time.sleep(0.01)

    def read(self, seconds):
        return read_for(self.fd, seconds)

    def close(self):
        os.close(self.fd)


def sequencer_tests():
    """The device's sequencer tests, which are skipped on a host without one."""
    run = subprocess.run([kolvane_tests, "--gtest_filter=AlsaSequencerTest.*:AlsaMidiDeviceTest.*"],
                         capture_output=True, text=True, timeout=120)
    results = re.findall(r"^\[ +(OK|FAILED|SKIPPED) +\] (\w+\.\w+)", run.stdout, re.M)
    seen = set()
    for outcome, name in results:
        if name in seen:
            continue
        seen.add(name)
        if name == "AlsaMidiDeviceTest.WithoutASequencerItSaysSoAndSendsNothing":
            report(name, outcome == "SKIPPED", "skipped, as it is where a sequencer is")
        else:
            report(name, outcome == "OK", outcome.lower())
    if not results or run.returncode != 0:
        report("kolvane_tests", False, "exit %d\n%s" % (run.returncode, run.stdout[-3000:]))


def note_ons(lines, key=None):
    return [line for line in lines if "Note on" in line and
            (key is None or re.search(r"note %d," % key, line))]


def through_for_output_only(session):
    dump = Dump("14:0")
    session.start("--midi alsa:14:0")
    dump.take(0.5)
    session.keys("F2")
    got = dump.take(1.0)
    dump.stop()
    # The cursor's row sounds: its note-off and note-on, once each, no echo played again.
    check(len(got) == 2, "F2 gave %d events at 14:0: %s" % (len(got), got))
    check(len(note_ons(got)) == 1, "F2: %s" % got)
    return "F2 is two events at 14:0: " + "; ".join(got)


def through_with_input_and_feedback_guard(session, args="--midi alsa:14:0+in"):
    pads = RawPort(0)
    subprocess.run(["aconnect", "16:0", "14:0"], check=True)
    dump = Dump("14:0")
    session.start(args)
    dump.take(0.5)
    session.keys("F2")
    f2 = dump.take(1.0)
    pads.send(bytes.fromhex("99 26 50"))  # a pad on the port that plays into 14:0
    played = dump.take(1.0)
    dump.stop()
    subprocess.run(["aconnect", "-d", "16:0", "14:0"])
    pads.close()
    check(len(f2) == 2, "F2 gave %d events at 14:0: %s" % (len(f2), f2))
    # The pad's note at 14:0, and once more passed on by the program; its return is dropped.
    check(len(note_ons(played, 38)) == 2, "the pad's note at 14:0: %s" % played)
    return "F2 two events, a pad note twice (played, passed on), no loop"


def through_named_as_output_and_input(session):
    return through_with_input_and_feedback_guard(session, "--midi alsa:14:0 --midi-in alsa:14:0")


def port_name_with_spaces(session):
    cable = RawPort(1)
    session.start("--midi 'alsa:VirMIDI 0-1'")
    cable.read(0.5)
    session.keys("F2")
    got = cable.read(1.0)
    cable.close()
    check(re.search(rb"\x99.[\x01-\x7f]", got), "F2 on 'VirMIDI 0-1': %s" % hexs(got))
    return "F2 on 'VirMIDI 0-1': " + hexs(got)


def receiver_quits_and_comes_back(session):
    dump = Dump()
    session.start("--midi alsa:aseqdump")
    session.keys("F2")
    first = dump.take(1.0)
    dump.stop()
    time.sleep(0.5)
    session.keys("F2")
    check(session.wait_for("MIDI device is gone!", 3), "no word that the device is gone")
    session.keys("Space")
    dump = Dump()
    time.sleep(0.5)
    session.keys("F2")
    second = dump.take(1.0)
    dump.stop()
    check(len(note_ons(first)) == 1, "before it quit: %s" % first)
    check(len(note_ons(second)) == 1, "after it came back: %s" % second)
    return "F2 heard, gone said, F2 heard again by the new aseqdump"


def pads_recorded_and_passed_through(session):
    pads, sound = RawPort(0), RawPort(2)
    session.start("--midi 'alsa:VirMIDI 0-2' --midi-in 'alsa:VirMIDI 0-0'")
    sound.read(0.5)
    pads.send(bytes.fromhex("99 26 50"))
    idle = sound.read(0.5)
    check(bytes.fromhex("99 26 50") in idle, "idle pad not passed through: %s" % hexs(idle))
    check(not pads.read(0.1), "bytes were sent to the pads")
    session.keys("r")
    count_in = sound.read(2.5)
    check(count_in.count(0x99) >= 4 or count_in.count(0x25) >= 4,
          "no count-in: %s" % hexs(count_in[:32]))
    pads.send(bytes.fromhex("99 24 64"))
    recorded = sound.read(0.6)
    session.keys("Escape")
    recorded += sound.read(0.3)
    pads.close()
    sound.close()
    check(re.search(rb"\x99?\x24\x64", recorded), "the pad hit was not passed through: %s"
          % hexs(recorded[:64]))
    time.sleep(0.3)
    lines = session.screen().splitlines()
    check(lines[16].count("\u2593") == 1, "recorded row 1: " + lines[16])
    return "pad passed through idle and while recording, stored in row 1"


def sysex_passed_whole(session):
    pads, sound = RawPort(0), RawPort(1)
    session.start("--midi 'alsa:VirMIDI 0-1' --midi-in 'alsa:VirMIDI 0-0'")
    sound.read(0.5)
    sysex = bytes([0xF0] + [(i * 7) % 128 for i in range(998)] + [0xF7])
    pads.send(sysex)
    got = sound.read(1.5)
    pads.close()
    sound.close()
    check(sysex in got, "%d bytes came out, %s" % (len(got), hexs(got[:16])))
    return "1,000 bytes in, the same 1,000 bytes out"


def wrong_direction_refused(session):
    dump = Dump()
    session.start_failing("--midi 'alsa:VirMIDI 0-1' --midi-in alsa:aseqdump")
    dump.stop()
    err = session.stderr_text()
    check("only takes MIDI: it cannot be the input" in err, "standard error: " + err)
    return err.strip().splitlines()[0]


def clock_out(session):
    dump = Dump()
    session.start("--midi alsa:aseqdump --clock-out")
    dump.take(0.5)
    # The clock runs from the first Space to the second: at least from the first key's return
    # to the second's sending, at most from the first's sending to the second's return. A
    # loaded machine stretches the keys, not the clock.
    before_first = time.monotonic()
    session.keys("Space")
    after_first = time.monotonic()
    time.sleep(2.0)
    before_second = time.monotonic()
    session.keys("Space")
    after_second = time.monotonic()
    got = dump.take(0.5)
    dump.stop()
    clocks = len(dump_kind(got, "Clock"))
    check(got and "Start" in got[0], "first event: %s" % got[:1])
    check(any("Stop" in line for line in got[-3:]), "no Stop at the end: %s" % got[-3:])
    per_second = 120 / 60 * 24
    least = int(0.9 * per_second * (before_second - after_first))
    most = int(1.1 * per_second * (after_second - before_first)) + 2
    check(least <= clocks <= most, "%d clocks in %.1f to %.1f s at 120 BPM (%d to %d allowed)" %
          (clocks, before_second - after_first, after_second - before_first, least, most))
    return "Start, %d clocks, Stop at aseqdump" % clocks


def dump_kind(lines, kind):
    return [line for line in lines if re.search(r"\s%s\s*$" % kind, line)]


def clock_in(session):
    clock, sound = RawPort(0), RawPort(1)
    session.start("--midi 'alsa:VirMIDI 0-1' --midi-in 'alsa:VirMIDI 0-0' --clock-in")
    sound.read(0.3)
    stop = threading.Event()

    def source():
        clock.send(b"\xfa")
        period, next_clock = 60.0 / 140 / 24, time.monotonic()
        while not stop.is_set():
            next_clock += period
            time.sleep(max(0, next_clock - time.monotonic()))
            clock.send(b"\xf8")

    sender = threading.Thread(target=source)
    sender.start()
    played = sound.read(2.5)
    shown = session.screen()
    stop.set()
    sender.join()
    clock.close()
    sound.close()
    tempo = re.search(r"CLK IN ([\d.]+)", shown)
    check(tempo and 135 <= float(tempo.group(1)) <= 145,
          "the bottom line for a clock at 140 BPM: " + shown.splitlines()[-1])
    check(0xF8 not in played, "incoming clock came back out")
    check(len(played) > 0, "no step played on the clock")
    return tempo.group(0) + " for a clock at 140 BPM, steps played"


def list_midi(session):
    dump = Dump()
    run = subprocess.run([kolvane, "--list-midi"], capture_output=True, text=True, timeout=30)
    dump.stop()
    text = run.stdout
    check(re.search(r"14:0\s+Midi Through\s+Midi Through Port-0\s+through", text), text)
    check(re.search(r"16:0\s+Virtual Raw MIDI 0-0\s+VirMIDI 0-0\s+through", text), text)
    check(re.search(r"\d+:0\s+aseqdump\s+aseqdump\s+takes", text), text)
    return "Midi Through, four VirMIDI ports and aseqdump with their directions"


def software_port_as_input_and_one_client(session):
    pads = RawPort(3)
    dump = Dump()
    session.start("--midi alsa:aseqdump --midi-in 'alsa:VirMIDI 0-3'")
    listing = subprocess.run(["aconnect", "-l"], capture_output=True, text=True).stdout
    pads.send(bytes.fromhex("99 28 40"))
    got = dump.take(1.0)
    dump.stop()
    back = pads.read(0.2)
    pads.close()
    clients = re.findall(r"client (\d+): 'Kolvane'", listing)
    check(len(clients) == 1, "%d clients named Kolvane:\n%s" % (len(clients), listing))
    block = listing.split("client %s: 'Kolvane'" % clients[0])[1].split("client ")[0]
    ports = re.findall(r"^\s+\d+ '([^']*?)\s*'", block, re.M)
    check(len(ports) == 2, "Kolvane's ports: %s" % ports)
    check(not back, "bytes sent to the input port: %s" % hexs(back))
    check(len(note_ons(got, 40)) == 1, "the pad on VirMIDI 0-3 did not reach aseqdump: %s" % got)
    return "one client Kolvane with ports %s; the pad passed on, nothing sent back" % ports


def software_port_as_input_of_a_cable(session):
    pads, out = RawPort(3), Cable()
    session.start("--midi raw:%s --midi-in 'alsa:VirMIDI 0-3'" % out.path)
    out.read(0.3)
    pads.send(bytes.fromhex("99 29 40"))
    got = out.read(0.8)
    back = pads.read(0.2)
    pads.close()
    check(bytes.fromhex("99 29 40") in got, "the pad did not reach the cable: %s" % hexs(got))
    check(not back, "bytes sent to the input port: %s" % hexs(back))
    return "the pad on VirMIDI 0-3 passed on to the cable, nothing sent back"


class Session(TmuxSession):
    def stderr_text(self):
        return open(self.stderr).read() if os.path.exists(self.stderr) else ""

    def start_failing(self, args):
        """Runs the program where its device cannot open: it tells and ends."""
        if os.path.exists(self.status):
            os.remove(self.status)
        self.tmux("kill-server")
        self.runs += 1
        self.socket = "%s-%d" % (self.name, self.runs)
        self.tmux("new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
                  "cd '%s' && '%s' %s 2>'%s'; echo $? >'%s'; sleep 60"
                  % (self.work, self.kolvane, args, self.stderr, self.status))
        end = time.time() + 10
        while time.time() < end and not (os.path.exists(self.status) and
                                         open(self.status).read().strip()):
            for text in ("File not found!", "MPU not present!"):
                if text in self.screen():
                    self.keys("Space")
            if " File    Record    Playback" in self.screen():
                self.keys("f", "q", "y")
            time.sleep(0.1)

    def fail(self, message):
        raise Failure(message)

    def quit_program(self):
        """File > Quit, Y when asked about unsaved changes; fails unless the exit code is 0."""
        self.keys("f")
        if not self.wait_for("Quit"):
            self.fail("no File menu")
        self.keys("q")
        end = time.time() + 10
        while time.time() < end and not self.exit_code():
            if "OK to proceed" in self.screen():
                self.keys("y")
            time.sleep(0.05)
        if self.exit_code() != "0":
            self.fail("exit code %s" % (self.exit_code() or "none"))

    def exit_code(self):
        return open(self.status).read().strip() if os.path.exists(self.status) else ""

    def wait_for(self, text, seconds=10):
        # The emulated machine is slower to start the program than a real one.
        return super().wait_for(text, seconds)


def program_case(function):
    session = Session(kolvane, "kolvane-alsa-vm")
    write_test_config(session.work)
    began = time.monotonic()
    try:
        detail = function(session)
        if function not in (list_midi, wrong_direction_refused):
            session.quit_program()
        report(function.__name__, True, "%s (%.1f s)" % (detail, time.monotonic() - began))
    except (Failure, SystemExit) as e:
        screen = session.screen()
        report(function.__name__, False, "%s\n--- the screen:\n%s--- standard error:\n%s"
               % (e, screen, session.stderr_text()))
    finally:
        session.close()


began = time.monotonic()
sequencer_tests()
print("the sequencer tests took %.1f s" % (time.monotonic() - began))
for case in (list_midi, through_for_output_only, through_with_input_and_feedback_guard,
             through_named_as_output_and_input,
             port_name_with_spaces, receiver_quits_and_comes_back,
             pads_recorded_and_passed_through, sysex_passed_whole, wrong_direction_refused,
             clock_out, clock_in, software_port_as_input_and_one_client,
             software_port_as_input_of_a_cable):
    program_case(case)
passed = sum(outcomes)
print("alsa_vm: %d passed, %d failed" % (passed, len(outcomes) - passed))
sys.exit(0 if passed == len(outcomes) else 1)
