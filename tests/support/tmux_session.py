"""The real binary in a tmux pane of 80 x 25 on a tmux server of the test's own, in a folder of
its own, and pseudo-terminals standing in for MIDI cables."""
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77


def hexs(data):
    return " ".join("%02X" % b for b in data)


def write_test_config(folder):
    """kv.cfg: tempo 120, rows Drum01.. on keys 35.., quantization 16 (1/64), channel 10, the
    count-in on key 37."""
    cfg = bytearray(b"\x78\x00")
    for i in range(26):
        cfg += (b"Drum%02d" % (i + 1)).ljust(10, b"\0") if i < 25 else b"\0" * 10
        cfg += bytes([35 + i if i < 25 else 0, 0])
    cfg += b"\x10\x00" + b"\x0d\x0a\x00" + b"\x25\x00"  # 0x0A is stored as 0D 0A
    open(os.path.join(folder, "kv.cfg"), "wb").write(cfg)


def read_for(fd, seconds):
    """Everything a non-blocking descriptor gives within the time (until it ends, if sooner)."""
    data = bytearray()
    end = time.time() + seconds
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], max(0, end - time.time()))
        if ready:
            try:
                data += os.read(fd, 65536)
            except BlockingIOError:
                pass
            except OSError:
                break
    return bytes(data)


class Cable:
    """A pseudo-terminal: the program opens the slave by its path, the test holds the master."""

    def __init__(self):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(self.master, False)

    def send(self, data):
        os.write(self.master, data)

    def read(self, seconds):
        """Everything the program sends within the time."""
        return read_for(self.master, seconds)


class SocketCable:
    """A listening Unix socket the program connects to as raw:PATH; a thread keeps every byte
    it sends with the time it arrived."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="kolvane-cable.")
        self.path = os.path.join(self.folder, "midi")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.received = []  # (monotonic seconds, byte)
        self.lock = threading.Lock()
        self.connection = None

    def accept(self):
        self.listener.settimeout(5)
        self.connection, _ = self.listener.accept()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = self.connection.recv(65536)
            except OSError:
                return
            if not data:
                return
            at = time.monotonic()
            with self.lock:
                self.received.extend((at, b) for b in data)

    def since(self, start):
        """The bytes received from a moment on, each with its time."""
        with self.lock:
            return [(t, b) for t, b in self.received if t >= start]

    def read(self, seconds):
        """The bytes received within the time, from now."""
        start = time.monotonic()
        time.sleep(seconds)
        return bytes(b for _, b in self.since(start))

    def close(self):
        if self.connection:
            self.connection.close()
        self.listener.close()
        if os.path.exists(self.path):
            os.unlink(self.path)
        os.rmdir(self.folder)


class TmuxSession:
    """Kolvane under tmux; `start` runs it with arguments, the other calls drive and read it.
    Skips the test (exit 77) where tmux or the terminal backend is missing."""

    def __init__(self, kolvane, name):
        self.kolvane = os.path.realpath(kolvane)
        if not shutil.which("tmux"):
            print("tmux is not installed: skipped")
            sys.exit(SKIP)
        self.name = "%s-%d" % (name, os.getpid())
        self.runs = 0
        self.socket = self.name
        self.work = tempfile.mkdtemp()
        self.status = os.path.join(self.work, "status")
        self.stderr = os.path.join(self.work, "stderr")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "kv", *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "kv")

    def fail(self, message):
        print("FAIL:", message)
        print("--- the screen:")
        print(self.screen())
        if os.path.exists(self.stderr):
            print("--- standard error:")
            print(open(self.stderr).read())
        sys.exit(1)

    def wait_for(self, text, seconds=5):
        end = time.time() + seconds
        while time.time() < end:
            if text in self.screen():
                return True
            time.sleep(0.05)
        return False

    def start(self, args):
        """Starts the program in the work folder and passes its start-up message (there is no
        song file) to the main screen."""
        if os.path.exists(self.status):
            os.remove(self.status)
        # Each run on a tmux server of its own: a new session on a server that is still going
        # away after kill-server can die with it.
        self.tmux("kill-server")
        self.runs += 1
        self.socket = "%s-%d" % (self.name, self.runs)
        self.tmux("new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
                  "cd '%s' && '%s' %s 2>'%s'; echo $? >'%s'; sleep 60"
                  % (self.work, self.kolvane, args, self.stderr, self.status))
        if not self.wait_for("File not found!"):
            err = open(self.stderr).read() if os.path.exists(self.stderr) else ""
            if "terminal backend is not built" in err:
                print("no terminal backend in this build: skipped")
                sys.exit(SKIP)
            self.fail("no start-up message")
        self.keys("Space")
        if not self.wait_for(" File    Record    Playback"):
            self.fail("no main screen")

    def pid(self):
        """The program's process: the child of this session's own pane."""
        shell = self.tmux("display-message", "-p", "-t", "kv", "#{pane_pid}").strip()
        pid = subprocess.run(["pgrep", "-P", shell, "-x", "kolvane"], capture_output=True,
                             text=True).stdout.split()
        return pid[-1] if pid else None

    def quit_program(self):
        """File > Quit, Y for unsaved changes; fails unless the exit code is 0."""
        self.keys("f")
        if not self.wait_for("Quit"):
            self.fail("no File menu")
        self.keys("q")
        if self.wait_for("OK to proceed", 2):
            self.keys("y")
        for _ in range(100):
            if os.path.exists(self.status) and open(self.status).read().strip():
                break
            time.sleep(0.05)
        code = open(self.status).read().strip() if os.path.exists(self.status) else "none"
        if code != "0":
            self.fail("exit code " + code)

    def close(self):
        self.tmux("kill-server")
        shutil.rmtree(self.work, ignore_errors=True)
