"""Where a step's time goes: the real binary plays the every-cell pattern (F1, or the live loop
with Space) into a socket cable for a number of seconds under a profiler, as kvbench drives it.

    step_profile.py BUILD_DIR strace|trace|callgrind|perf|capture|kernel f1|live SECONDS OUT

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
"""
import os
import re
import statistics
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
    }[tool]
    folder = kvbench.make_folder(build, {"bench.kvp": kvbench.pattern_file(kvbench.every_cell)})
    cable = kvbench.MidiCable("socket")
    session = kvbench.Session(os.path.join(build, "kolvane"), folder, "raw:" + cable.path,
                              wrapper=wrapper)
    try:
        session.wait_for(b"Press any key", timeout=60)
        mark = session.size()
        session.send(b"\r")
        session.wait_for(b"<NONAME>", since=mark, timeout=60)
        session.wait_quiet(1.0, timeout=60)
        cable.connected(timeout=60)
        session.load()
        session.wait_quiet(1.0, timeout=60)
        probe, probe_out = cable.probe("onsets", seconds + 3)
        time.sleep(0.5)
        start = session.size()
        session.send(b" " if mode == "live" else kvbench.F1)
        if tool == "kernel":
            time.sleep(1)  # past the start's own drawing
            before, since = scheduled_ns(session.process.pid), time.monotonic()
            text = kernel_trace(session.process.pid, seconds)
            scheduled = (scheduled_ns(session.process.pid) - before) / 1000
            waited = time.monotonic() - since
        else:
            time.sleep(seconds)
        end = session.size()
        session.send(kvbench.STOP_KEY)
        steps = len(kvbench.probe_result(probe, probe_out))
        session.wait_quiet(1.0, timeout=60)
        if tool == "capture":
            with open(out, "wb") as f:
                f.write(bytes(session.output[start:end]))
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
