"""Steps that never slip: the real binary plays a 1/64 pattern of one hit a step at 250 BPM over
a socket cable while it is paused three times for 10 ms (SIGSTOP, SIGCONT), and the error of
its last onsets against the grid of its first is printed beside that of a bare timer loop in
the same seconds (which is never paused).

    python3 bench/pause_drift.py BUILD [SECONDS]
"""
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvbench  # noqa: E402

TEMPO = 250
STEP_NS = 60 * 10**9 // TEMPO // 16  # 15 ms


def end_error(times):
    """How far the last 50 onsets are (median) from the grid of the first 50, in ms, and the
    steps. Errors are folded into [-1/4, 3/4) of a step: a slip is late, never a step early."""
    def folded(t):
        e = (t - times[0]) % STEP_NS
        return e - STEP_NS if e >= 3 * STEP_NS // 4 else e
    start = kvbench.median([folded(t) for t in times[:50]])
    end = kvbench.median([folded(t) for t in times[-50:]])
    return (end - start) / 1e6, round((times[-1] - times[0]) / STEP_NS)


def main():
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    one_hit = lambda p, r, s: 100 if r == 0 else 0  # noqa: E731
    folder = kvbench.make_folder(build, {"bench.kvp": kvbench.pattern_file(one_hit, tempo=TEMPO)})
    cable = kvbench.MidiCable("socket")
    session = kvbench.Session(os.path.join(build, "kolvane"), folder, "raw:" + cable.path)
    try:
        session.to_main_screen()
        cable.connected()
        session.load()
        cable.drain()
        probe, out = cable.probe("onsets", seconds + 1.5)
        time.sleep(0.5)
        bare = kvbench.BareLoop(build, "socket", seconds)
        session.send(kvbench.F1)
        for k in range(3):
            time.sleep(seconds / 4)
            os.kill(session.process.pid, signal.SIGSTOP)
            time.sleep(0.010)
            os.kill(session.process.pid, signal.SIGCONT)
        time.sleep(seconds / 4 - 0.5)
        session.send(kvbench.STOP_KEY)
        times = kvbench.probe_result(probe, out)
        session.wait_quiet(0.3)
        error, steps = end_error(times)
        bare_figures = bare.result()
        print(f"program: {steps + 1} steps, 3 pauses of 10 ms; the last 50 onsets {error:+.3f} ms "
              f"off the grid of the first 50 (median)")
        print(f"bare timer loop beside it (no pauses): drift {bare_figures['drift_ms']:+.3f} ms "
              f"over {bare_figures['seconds']:.1f} s")
        session.quit()
    finally:
        session.close()
        cable.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
