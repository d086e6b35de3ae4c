"""A dummy JACK server of a test's own: a name of its own, made every client's default server,
and gone when the test ends. The one the end-to-end tests and benchmarks start."""
import ctypes
import os
import shutil
import signal
import subprocess
import time


def _die_with_parent():
    """In the server's process before it runs: a test killed by its time-out takes its server
    with it, so none is left running to crowd out the servers of later tests."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class JackServer:
    """Starts `jackd -d dummy` at 48 kHz with periods of 256 frames under a name made from the
    purpose and the process id, and waits until a client can connect. `env` is the environment
    that reaches it; `use()` makes it this process's own default too."""

    def __init__(self, purpose, realtime=False, timeout=10.0):
        if not shutil.which("jackd") or not shutil.which("jack_lsp"):
            raise FileNotFoundError("jackd is not installed (package jackd2)")
        self.name = "kolvane-%s-%d" % (purpose, os.getpid())
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1",
                        JACK_NO_AUDIO_RESERVATION="1")
        command = ["jackd"] + ([] if realtime else ["--no-realtime"]) + [
            "-n", self.name, "-d", "dummy", "-r", "48000", "-p", "256"]
        self.process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        end = time.time() + timeout
        while time.time() < end:
            if subprocess.run(["jack_lsp"], env=self.env, capture_output=True).returncode == 0:
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.close()
        raise RuntimeError("the JACK server %s did not start" % self.name)

    def use(self):
        """Makes the server the default of this process and of everything it starts."""
        os.environ.update({k: self.env[k] for k in (
            "JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER", "JACK_NO_AUDIO_RESERVATION")})
        return self

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)
