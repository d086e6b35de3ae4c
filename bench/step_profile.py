"""Where a step's time goes: the real binary plays the every-cell pattern (F1, or the live loop
with Space) into a socket cable for a number of seconds under a profiler, as kvbench drives it.

    step_profile.py BUILD_DIR TOOL f1|live SECONDS OUT

TOOL is strace, trace, callgrind, perf, capture, kernel or footprint.

strace: the system calls of the run, counted (strace -c -f) into OUT; the steps are counted on
the cable, so the calls per step can be read off. trace: every system call with its time
(strace -f -tt), to read the calls of one step in order. callgrind: instruction counts into OUT
(callgrind_annotate OUT); the run is slower under it, the counts are not. perf: a cpu-clock
profile into OUT (perf report -i OUT). capture: what the program drew on its terminal while
playing, into OUT, with the steps the cable carried meanwhile. kernel: the kernel's own trace
of the program's system calls and context switches (tracefs, as root) while it plays, and each
step's CPU parted into the wake-up (from being switched in to the return from the wait), the
user-mode work between system calls, each call, and the way back to sleep; the medians into OUT
and on the standard output, beside the scheduler's figure for the same time (which also holds
what the kernel charges a wake-up before the switch, tens of microseconds on a virtual machine).
footprint: the memory a step touches, from valgrind's trace of every access (lackey): the
distinct cache lines (64 bytes) and pages (4 KiB) of code and of data from one step's start to
the next, medians, by object, the program's functions by the code lines of theirs a step runs,
and the data lines by the function that touched each first, into OUT. After a wake-up the
caches and translations are cold, and these counts, not the instructions, set most of a step's
user time; unlike a time they are the same at every run.
"""
import bisect
import collections
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvbench  # noqa: E402


TRACING = "/sys/kernel/tracing"
EVENTS = ("raw_syscalls/sys_enter", "raw_syscalls/sys_exit", "sched/sched_switch")
CALLS = {0: "read", 1: "write", 7: "poll", 16: "ioctl", 44: "sendto", 230: "clock_nanosleep",
         232: "epoll_wait", 271: "ppoll", 281: "epoll_pwait", 441: "epoll_pwait2"}
WAITS = {"poll", "ppoll", "epoll_wait", "epoll_pwait", "epoll_pwait2", "clock_nanosleep"}
TRACE_LINE = re.compile(r"^\s*.+?-(\d+)\s+\[\d+\]\s+\S+\s+([\d.]+):\s+(\w+):\s+(.*)$")


def write_tracing(name, text):
    with open(os.path.join(TRACING, name), "w") as f:
        f.write(text)


def kernel_trace(pid, seconds):
    """The trace of one process's system calls and switches for a time, as text."""
    if not os.path.isdir(os.path.join(TRACING, "events")):
        os.system(f"mount -t tracefs nodev {TRACING}")
    write_tracing("tracing_on", "0")
    write_tracing("trace", "")
    write_tracing("trace_clock", "mono")
    write_tracing("buffer_size_kb", "20000")
    write_tracing("set_event_pid", str(pid))
    for event in EVENTS:
        write_tracing(f"events/{event}/enable", "1")
    write_tracing("tracing_on", "1")
    time.sleep(seconds)
    write_tracing("tracing_on", "0")
    with open(os.path.join(TRACING, "trace")) as f:
        text = f.read()
    for event in EVENTS:
        write_tracing(f"events/{event}/enable", "0")
    write_tracing("set_event_pid", "")
    write_tracing("trace", "")
    return text


def step_parts(text, pid):
    """Each wake's CPU in microseconds, parted: from the switch in to the wait's return
    ("woke"), user mode between the calls ("user"), each call but the wait, and from the
    wait's call to the switch out ("asleep")."""
    steps, current, switched_in, call, last_exit = [], None, None, None, None
    for line in text.splitlines():
        m = TRACE_LINE.match(line)
        if not m:
            continue
        task_pid, stamp, event, rest = int(m.group(1)), float(m.group(2)) * 1e6, m.group(3), m.group(4)
        if event == "sched_switch":
            if int(re.search(r"next_pid=(\d+)", rest).group(1)) == pid:
                switched_in = stamp
            elif int(re.search(r"prev_pid=(\d+)", rest).group(1)) == pid and current is not None:
                if switched_in is not None:
                    current["cpu"] += stamp - switched_in
                if call and call[0] in WAITS:
                    current["asleep"] += stamp - call[1]
                switched_in = None
            continue
        if task_pid != pid:
            continue
        name = CALLS.get(int(re.search(r"NR (\d+)", rest).group(1)), "other")
        if event == "sys_enter":
            call = (name, stamp)
            if current is not None and last_exit is not None:
                current["user"] += stamp - last_exit
            continue
        if current is not None and call and call[0] == name and name not in WAITS:
            current[name] = current.get(name, 0) + stamp - call[1]
        if name in WAITS:
            if current is not None:
                steps.append(current)
            current = {"cpu": 0.0, "user": 0.0, "asleep": 0.0,
                       "woke": stamp - switched_in if switched_in is not None else 0.0}
        last_exit = stamp
    return [s for s in steps if s["cpu"] > 0][2:-2]


STEP_FUNCTION = "kv::Transport::soundStep()"  # the step's start: one a wake


def mapped_objects(maps):
    """The mappings of /proc/PID/maps text as (start, end, object name, file offset, path),
    sorted."""
    regions = []
    for line in maps.splitlines():
        fields = line.split()
        start, end = (int(x, 16) for x in fields[0].split("-"))
        regions.append((start, end, os.path.basename(fields[5]) if len(fields) > 5 else "[anon]",
                        int(fields[2], 16), fields[5] if len(fields) > 5 else ""))
    return sorted(regions)


def footprint(trace_path, begin, end, maps, program):
    """The report of the access trace's steps between two offsets: a text of medians and
    objects, and the details of the median step (the program's functions by code lines, the
    data lines by the function that touched each first)."""
    regions = mapped_objects(maps)
    base = min(r[0] - r[3] for r in regions if r[4] == program)
    symbols = []
    for line in subprocess.run(["nm", "-C", "--defined-only", program], capture_output=True,
                               text=True).stdout.splitlines():
        address, kind, name = line[:16], line[17:18], line[19:]
        if kind in "tTwW":
            symbols.append((int(address, 16) + base, name))
    marker = next(address for address, name in symbols if name == STEP_FUNCTION)
    symbols.sort()
    starts = [a for a, _ in symbols]
    # A step: its code lines, its data lines, and for each data line the instruction that
    # touched it first.
    steps, current, instruction = [], None, 0
    with open(trace_path, "rb") as f:
        f.seek(begin)
        for raw in f.read(end - begin).splitlines()[1:-1]:
            kind, _, rest = raw.strip().partition(b" ")
            try:
                address = int(rest.split(b",")[0], 16)
            except ValueError:
                continue
            if kind == b"I":
                instruction = address
                if address == marker:
                    if current is not None:
                        steps.append(current)
                    current = (set(), set(), {})
            if current is not None:
                if kind == b"I":
                    current[0].add(address >> 6)
                else:
                    current[1].add(address >> 6)
                    current[2].setdefault(address >> 6, instruction)
    steps = steps[1:]
    if not steps:
        return "no step in the trace", ""

    def where(address):
        for start, stop, name, _, _ in regions:
            if start <= address < stop:
                return name
        return "?"

    def function(address):
        i = bisect.bisect_right(starts, address) - 1
        return symbols[i][1] if i >= 0 else "?"

    def counts(step):
        code, data, _ = step
        return (len(code), len(data), len({l >> 6 for l in code}), len({l >> 6 for l in data}))

    steps.sort(key=lambda step: counts(step)[0] + counts(step)[1])
    middle = steps[len(steps) // 2]
    figures = [counts(step) for step in steps]
    lines = [f"{len(steps)} steps; a step's medians: code lines "
             f"{statistics.median(f[0] for f in figures):.0f}, data lines "
             f"{statistics.median(f[1] for f in figures):.0f}, code pages "
             f"{statistics.median(f[2] for f in figures):.0f}, data pages "
             f"{statistics.median(f[3] for f in figures):.0f}"]
    for title, cells, shift in (("code lines", middle[0], 6), ("data lines", middle[1], 6),
                                ("code pages", {l >> 6 for l in middle[0]}, 12),
                                ("data pages", {l >> 6 for l in middle[1]}, 12)):
        by = collections.Counter(where(c << shift) for c in cells)
        lines.append(f"  {title} by object: " + ", ".join(f"{n} {k}" for n, k in by.most_common()))
    name = os.path.basename(program)
    own = collections.Counter(function(l << 6) for l in middle[0] if where(l << 6) == name)
    touched = collections.Counter(
        function(at) if where(at) == name else where(at) for at in middle[2].values())
    details = ("the program's functions by the code lines of theirs a step runs:\n" +
               "\n".join(f"{k:4d} {n}" for n, k in own.most_common()) +
               "\n\nthe data lines a step touches, by the function that touched each first:\n" +
               "\n".join(f"{k:4d} {n}" for n, k in touched.most_common()))
    return "\n".join(lines), details


def scheduled_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def main():
    build, tool, mode, seconds, out = sys.argv[1:6]
    build, seconds = os.path.abspath(build), float(seconds)
    wrapper = {
        "strace": ["strace", "-f", "-c", "-o", out],
        "trace": ["strace", "-f", "-tt", "-o", out],
        "callgrind": ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                      "--collect-atstart=yes"],
        "perf": ["perf", "record", "-e", "cpu-clock", "-F", "20000", "-g", "-o", out],
        "capture": [],
        "kernel": [],
        "footprint": ["valgrind", "--tool=lackey", "--trace-mem=yes", f"--log-file={out}.trace"],
    }[tool]
    slow = 10 if tool == "footprint" else 1  # under valgrind the program starts slowly
    folder = kvbench.make_folder(build, {"bench.kvp": kvbench.pattern_file(kvbench.every_cell)})
    cable = kvbench.MidiCable("socket")
    session = kvbench.Session(os.path.join(build, "kolvane"), folder, "raw:" + cable.path,
                              wrapper=wrapper)
    try:
        session.wait_for(b"Press any key", timeout=60 * slow)
        mark = session.size()
        session.send(b"\r")
        session.wait_for(b"<NONAME>", since=mark, timeout=60 * slow)
        session.wait_quiet(1.0, timeout=60 * slow)
        cable.connected(timeout=60 * slow)
        session.load()
        session.wait_quiet(1.0, timeout=60 * slow)
        probe, probe_out = cable.probe("onsets", seconds + 3 * slow)
        time.sleep(0.5)
        start = session.size()
        session.send(b" " if mode == "live" else kvbench.F1)
        if tool == "kernel":
            time.sleep(1)  # past the start's own drawing
            before, since = scheduled_ns(session.process.pid), time.monotonic()
            text = kernel_trace(session.process.pid, seconds)
            scheduled = (scheduled_ns(session.process.pid) - before) / 1000
            waited = time.monotonic() - since
        elif tool == "footprint":
            time.sleep(3)  # past the start's own drawing and the first bar's
            begin = os.path.getsize(f"{out}.trace")
            time.sleep(seconds)
            finish = os.path.getsize(f"{out}.trace")
            with open(f"/proc/{session.process.pid}/maps") as f:
                maps = f.read()
        else:
            time.sleep(seconds)
        end = session.size()
        session.send(kvbench.STOP_KEY)
        steps = len(kvbench.probe_result(probe, probe_out))
        session.wait_quiet(1.0, timeout=60 * slow)
        if tool == "capture":
            with open(out, "wb") as f:
                f.write(bytes(session.output[start:end]))
        if tool == "footprint":
            report, details = footprint(f"{out}.trace", begin, finish, maps,
                                        os.path.join(build, "kolvane"))
            os.remove(f"{out}.trace")
            with open(out, "w") as f:
                f.write(report + "\n\nIn the median step:\n" + details + "\n")
            print(report)
        if tool == "kernel":
            parts = step_parts(text, session.process.pid)
            wakes = text.count(f"next_pid={session.process.pid} ")
            names = sorted({k for p in parts for k in p})
            report = (f"{len(parts)} wakes; medians in us: " + ", ".join(
                f"{k} {statistics.median([p.get(k, 0) for p in parts]):.1f}" for k in names) +
                f"; the scheduler's figure: {scheduled / max(1, wakes):.1f} us a wake "
                f"({wakes} in {waited:.1f} s)")
            with open(out, "w") as f:
                f.write(report + "\n")
            print(report)
        session.quit()
    finally:
        session.close()
        cable.close()
    print(f"{steps} steps; {end - start} terminal bytes while playing", flush=True)


if __name__ == "__main__":
    main()
