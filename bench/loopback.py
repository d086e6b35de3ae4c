"""A MIDI cable that sends back every byte it carries, as a through port does: how much the real
binary sends for one audition (F2) and for five seconds of recording, and how many hits the
recording stored. A program that hears itself sends without end and records its own count-in.

    loopback.py BUILD_DIR [--seconds N] [--jack]     (bench/run.sh builds build-bench)

The cable is a pseudo-terminal whose far end writes back what it reads; with --jack, the
program's JACK output connected to its own input on a server of the script's own (jackd -d
dummy), with jack_midi_dump counting what the output carries.
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvbench import (PATTERNS, ROWS, STEPS, STOP_KEY, MidiCable, Session,  # noqa: E402
                     make_folder, pattern_file)

F2 = b"\x1bOQ"
HEADER = 2 + 20 * PATTERNS  # tempo, pattern names


class Echo:
    """The far end of the cable: every byte read is written back at once, and counted."""

    def __init__(self, cable):
        self.fd = cable.master
        self.count = 0
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.count += len(data)
            done = 0
            while done < len(data) and self.running:
                try:
                    done += os.write(self.fd, data[done:])
                except BlockingIOError:
                    time.sleep(0.001)

    def sent(self):
        with self.lock:
            return self.count

    def stop(self):
        self.running = False


class JackLoop:
    """A JACK server of the script's own; once the program is its client, the program's output is
    connected to its own input and to a MIDI monitor that counts the bytes it carries."""

    def __init__(self):
        self.name = f"kolvane-loopback-{os.getpid()}"
        os.environ.update(JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1",
                          JACK_NO_AUDIO_RESERVATION="1")
        self.server = subprocess.Popen(["jackd", "--no-realtime", "-n", self.name, "-d", "dummy",
                                        "-r", "48000", "-p", "256"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.dump = None
        for _ in range(250):
            if subprocess.run(["jack_lsp"], capture_output=True).returncode == 0:
                return
            time.sleep(0.02)
        raise RuntimeError("jackd did not start")

    def connect(self):
        self.out = tempfile.NamedTemporaryFile(prefix="kolvane-dump.", delete=False)
        self.dump = subprocess.Popen(["jack_midi_dump", "-a"], stdout=self.out,
                                     stderr=subprocess.DEVNULL)
        for _ in range(250):
            ports = subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout
            if "midi-monitor:input" in ports and "Kolvane:midi_out" in ports:
                break
            time.sleep(0.02)
        for target in ("Kolvane:midi_in", "midi-monitor:input"):
            subprocess.run(["jack_connect", "Kolvane:midi_out", target], check=True)

    def sent(self):
        with open(self.out.name) as f:
            return sum(len(line.split(":", 1)[1].split()) for line in f if ":" in line)

    def stop(self):
        if self.dump:
            self.dump.terminate()
            self.dump.wait()
            os.unlink(self.out.name)
        self.server.terminate()
        self.server.wait()


def hits_in(path):
    with open(path, "rb") as f:
        data = f.read()
    grid = data[HEADER:HEADER + ROWS * STEPS]  # the first pattern
    return sum(1 for v in grid if v)


def measure(build, seconds, jack):
    empty = pattern_file(lambda p, r, s: 0)
    folder = make_folder(build, {"loop.kvp": empty})
    loop = JackLoop() if jack else None
    cable = None if jack else MidiCable("pty")
    session = Session(os.path.join(build, "kolvane"), folder, "jack" if jack else "raw:" + cable.path)
    figures = {}
    try:
        session.to_main_screen()
        session.load()
        if jack:
            loop.connect()
            echo = loop
        else:
            cable.connected()
            echo = Echo(cable)
        time.sleep(0.3)
        before = echo.sent()
        session.send(F2)
        time.sleep(0.5)
        figures["F2, 0.5 s"] = echo.sent() - before
        time.sleep(1.5)
        figures["F2, 2 s"] = echo.sent() - before
        # Whatever still runs is stopped by the recording's own start.
        before = echo.sent()
        session.send(b"r")
        time.sleep(seconds)
        session.send(STOP_KEY)
        figures[f"recording, {seconds} s"] = echo.sent() - before
        time.sleep(0.5)
        before = echo.sent()
        time.sleep(1.0)
        figures["after the recording, 1 s"] = echo.sent() - before
        if not jack:
            echo.stop()
        session.wait_quiet(0.3)
        for key in (b"f", b"s"):  # File > save, under the name it was loaded from
            mark = session.size()
            session.send(key)
            session.wait_quiet(0.2, since=mark)
        time.sleep(0.3)
        figures["hits stored"] = hits_in(os.path.join(folder, "loop.kvp"))
        session.quit()
    finally:
        session.close()
        if cable:
            cable.close()
        if loop:
            loop.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--jack", action="store_true")
    args = parser.parse_args()
    for name, value in measure(os.path.abspath(args.build), args.seconds, args.jack).items():
        unit = "" if name == "hits stored" else " bytes sent"
        print(f"{name}: {value}{unit}")


if __name__ == "__main__":
    main()
