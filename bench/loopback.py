"""A MIDI cable that sends back every byte it carries, as a through port does: how much the real
binary sends for one audition (F2) and for five seconds of recording, and how many hits the
recording stored. A program that hears itself sends without end and records its own count-in.

    loopback.py BUILD_DIR [--seconds N]
"""
import argparse
import os
import shutil
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvbench import (F1, PATTERNS, ROWS, STEPS, STOP_KEY, MidiCable, Session,  # noqa: E402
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
        import select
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


def hits_in(path):
    with open(path, "rb") as f:
        data = f.read()
    grid = data[HEADER:HEADER + ROWS * STEPS]  # the first pattern
    return sum(1 for v in grid if v)


def measure(build, seconds):
    empty = pattern_file(lambda p, r, s: 0)
    folder = make_folder(build, {"loop.kvp": empty})
    cable = MidiCable("pty")
    session = Session(os.path.join(build, "kolvane"), folder, "raw:" + cable.path)
    figures = {}
    try:
        session.to_main_screen()
        cable.connected()
        session.load()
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
        cable.close()
        shutil.rmtree(folder, ignore_errors=True)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    for name, value in measure(os.path.abspath(args.build), args.seconds).items():
        unit = "" if name == "hits stored" else " bytes sent"
        print(f"{name}: {value}{unit}")


if __name__ == "__main__":
    main()
