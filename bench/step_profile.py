"""Where a step's time goes: the real binary plays the every-cell pattern (F1, or the live loop
with Space) into a socket cable for a number of seconds under a profiler, as kvbench drives it.

    step_profile.py BUILD_DIR strace|trace|callgrind|perf|capture f1|live SECONDS OUT

strace: the system calls of the run, counted (strace -c -f) into OUT; the steps are counted on
the cable, so the calls per step can be read off. trace: every system call with its time
(strace -f -tt), to read the calls of one step in order. callgrind: instruction counts into OUT
(callgrind_annotate OUT); the run is slower under it, the counts are not. perf: a cpu-clock
profile into OUT (perf report -i OUT). capture: what the program drew on its terminal while
playing, into OUT, with the steps the cable carried meanwhile.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvbench  # noqa: E402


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
        time.sleep(seconds)
        end = session.size()
        session.send(kvbench.STOP_KEY)
        steps = len(kvbench.probe_result(probe, probe_out))
        session.wait_quiet(1.0, timeout=60)
        if tool == "capture":
            with open(out, "wb") as f:
                f.write(bytes(session.output[start:end]))
        session.quit()
    finally:
        session.close()
        cable.close()
    print(f"{steps} steps; {end - start} terminal bytes while playing", flush=True)


if __name__ == "__main__":
    main()
