"""The far end of a MIDI cable made of a pseudo-terminal: reads the master side, timestamps bytes
on CLOCK_MONOTONIC and, for the pass-through figure, writes note messages into it.

    midi_probe.py onsets FD SECONDS OUT          time of the first byte of every step (0xB9)
    midi_probe.py passthrough FD SECONDS OUT     write -> read-back latency of note messages
    midi_probe.py timing FD SECONDS OUT          time * 256 + byte of every clock, start, stop
                                                 and step byte read
    midi_probe.py clock:BPM FD SECONDS OUT       sends Start and clocks at BPM, then Stop;
                                                 time * 256 + byte of each clock sent and of
                                                 each step byte read

Runs as its own process, at real-time priority when it may, so that the instrument is not what
limits the figures. Writes one number a line to OUT (nanoseconds).
"""
import os
import select
import sys
import time

STEP_BYTE = 0xB9  # all notes off on channel 10 opens every step
FIRST_PROBE_KEY = 101  # above the keys the benchmark's pattern plays and outside the mapped rows


def now():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def raise_priority():
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(50))
    except (PermissionError, OSError, AttributeError):
        pass


def reads(fd, seconds):
    """Each read from the cable for a time, with the time it returned: until the time is up or
    the program closes its end."""
    end = now() + int(seconds * 1e9)
    while True:
        left = (end - now()) / 1e9
        if left <= 0:
            return
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            return
        if not data:
            return
        yield now(), data


def onsets(fd, seconds):
    """Times of the reads that brought a step's first byte."""
    return [t for t, data in reads(fd, seconds) for byte in data if byte == STEP_BYTE]


def passthrough(fd, seconds):
    """Latencies of note messages on keys the pattern never plays, written at odd intervals so
    that they fall at every phase of a step."""
    latencies = []
    sent = {}
    serial = 0
    previous = -1
    end = now() + int(seconds * 1e9)
    next_send = now()
    interval = 7_300_000  # 7.3 ms: no common period with the steps
    while now() < end:
        t = now()
        if t >= next_send:
            key = FIRST_PROBE_KEY + serial % (128 - FIRST_PROBE_KEY)
            velocity = 1 + (serial // (128 - FIRST_PROBE_KEY)) % 127
            serial += 1
            sent[(key, velocity)] = now()
            os.write(fd, bytes([0x99, key, velocity]))
            next_send += interval
            continue
        ready, _, _ = select.select([fd], [], [], (next_send - t) / 1e9)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        t = now()
        for byte in data:
            if previous >= FIRST_PROBE_KEY and byte < 0x80:
                start = sent.pop((previous, byte), None)
                if start is not None:
                    latencies.append(t - start)
            previous = byte
    return latencies


TIMING_BYTES = (0xF8, 0xFA, 0xFC, STEP_BYTE)


def timing(fd, seconds):
    """Each timing byte and step byte with the time of the read that brought it."""
    return [t * 256 + byte for t, data in reads(fd, seconds) for byte in data
            if byte in TIMING_BYTES]


def clock_source(fd, seconds, bpm):
    """A clock at a tempo: Start, then a clock every period on the dot (as far as the sleeps
    allow; each one is recorded as it was sent), Stop at the end; the step bytes read meanwhile."""
    values = []
    period = 60e9 / (24 * bpm)
    start = now() + 50_000_000
    os.write(fd, b"\xfa")
    k = 0
    end = start + int(seconds * 1e9)
    while True:
        due = start + int(k * period)
        if due >= end:
            break
        while True:
            left = due - now()
            if left <= 0:
                break
            ready, _, _ = select.select([fd], [], [], left / 1e9 if left > 300_000 else 0)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                t = now()
                values.extend(t * 256 + b for b in data if b == STEP_BYTE)
            elif left <= 300_000:
                while now() < due:  # the last fraction of a millisecond on the clock itself
                    pass
        os.write(fd, b"\xf8")
        values.append(now() * 256 + 0xF8)
        k += 1
    os.write(fd, b"\xfc")
    return values


def main():
    mode, fd, seconds, out = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    raise_priority()
    if mode == "onsets":
        values = onsets(fd, seconds)
    elif mode == "timing":
        values = timing(fd, seconds)
    elif mode.startswith("clock:"):
        values = clock_source(fd, seconds, float(mode[6:]))
    else:
        values = passthrough(fd, seconds)
    with open(out, "w") as f:
        f.write("".join(f"{v}\n" for v in values))


if __name__ == "__main__":
    main()
