// CPU time of pattern playback: plays a busy pattern to a pseudo-terminal for a while on the real
// clock and prints the process CPU time against the wall time, from /proc/self/stat.
//   playback_cpu [SECONDS] [QUANTIZATION] [TEMPO]
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "editor/playback_view.h"
#include "host/devices/raw_midi_device.h"
#include "host/event_wait.h"
#include "midi/mpu_port.h"
#include "midi/playback.h"
#include "midi/tempo_clock.h"
#include "support/script_terminal.h"
#include "ui/console_screen.h"

namespace {

using namespace kv;

// The far end of the cable, in a process of its own as a synthesizer would be: reads what the
// program plays and says at the end how many bytes came.
pid_t startCableEnd(int master, int slave, int report) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::close(slave);
    long bytes = 0;
    uint8_t buffer[4096];
    ssize_t got;
    while ((got = ::read(master, buffer, sizeof buffer)) > 0) bytes += got;
    ::dprintf(report, "%ld", bytes);
    ::_exit(0);
}

// User and system time of this process in clock ticks, fields 14 and 15 of /proc/self/stat.
double cpuSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    int16_t quantization = static_cast<int16_t>(argc > 2 ? std::atoi(argv[2]) : 16);
    int16_t tempoValue = static_cast<int16_t>(argc > 3 ? std::atoi(argv[3]) : 120);

    int master = -1, slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    int report[2];
    if (::pipe(report) != 0) return 1;
    pid_t cableEnd = startCableEnd(master, slave, report[1]);
    ::close(report[1]);
    ::close(master);

    MonotonicClock clock;
    EventWait events(clock);
    ScriptTerminal terminal;
    ConsoleScreen console(terminal, events);
    events.addSource(&terminal);
    RawMidiDevice rawDevice(name, clock);
    NullMidiDevice nullDevice;
    MidiDevice& device =
        std::getenv("BENCH_NULL") ? static_cast<MidiDevice&>(nullDevice) : rawDevice;
    MpuPort mpu(events, device);
    TempoClock tempo(clock);
    SongDocument document;
    document.quantization = quantization;
    for (int row = 0; row < 4; ++row) {
        document.instruments[row].key = static_cast<int16_t>(36 + row);
        for (int step = 0; step < kSteps; ++step) document.patterns[0][row][step] = 100;
    }
    if (mpu.install(MpuPort::kBasePort, mpu.detectIrq(MpuPort::kBasePort)) != 1) {
        std::fprintf(stderr, "cannot open %s: %s\n", name, mpu.deviceError().c_str());
        return 1;
    }
    tempo.setTempo(document, tempoValue);
    Transport transport(events, mpu, tempo, document);

    Nanos start = clock.now();
    terminal.type(makeKey(scan::Escape, 27), start + seconds * kSecond);  // the key that stops
    double cpuBefore = cpuSeconds();
    playUntilKey(console, transport, false);
    double cpu = cpuSeconds() - cpuBefore;
    double wall = static_cast<double>(clock.now() - start) / kSecond;
    mpu.releaseDevice();
    ::close(slave);  // the last holder of the slave: the cable end reads the end
    char bytes[32] = "";
    ssize_t got = ::read(report[0], bytes, sizeof bytes - 1);
    if (got > 0) bytes[got] = 0;
    ::waitpid(cableEnd, nullptr, 0);
    std::printf("played %.1f s at quantization %d, %d BPM to %s: %s bytes\n", wall, quantization,
                tempoValue, name, bytes);
    std::printf("process CPU %.3f s = %.3f %% of the wall time\n", cpu, 100.0 * cpu / wall);
    return 0;
}
