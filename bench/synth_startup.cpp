// Start-up cost of the built-in synthesizer: the time its device takes to open (loading the
// sound font, starting the audio) and the resident memory it adds, from /proc/self/status.
//   synth_startup [SOUNDFONT] [audio]
// With "audio" the device plays to the audio output; without, it writes a WAV file.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host/clock.h"
#include "host/sound/synth_midi_device.h"

namespace {

// A field of /proc/self/status in kilobytes (VmRSS, VmHWM).
long statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':') return std::stol(line.substr(n + 1));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kv;
    std::string font = argc > 1 ? argv[1] : "";
    bool audio = argc > 2 && std::strcmp(argv[2], "audio") == 0;
    std::string wav =
        audio ? "" : "/tmp/kolvane_synth_startup_" + std::to_string(getpid()) + ".wav";

    MonotonicClock clock;
    long rssBefore = statusKilobytes("VmRSS");
    SynthMidiDevice device(wav, font);
    std::string error;
    Nanos start = clock.now();
    bool opened = device.open(error);
    Nanos took = clock.now() - start;
    if (!opened) {
        std::printf("the synthesizer did not start after %.1f ms: %s\n", took / 1e6, error.c_str());
        return 1;
    }
    long rssAfter = statusKilobytes("VmRSS");
    std::printf("sound font  %s\n", device.soundFontPath().c_str());
    std::printf("audio       %s\n", device.audioDriver().c_str());
    std::printf("open        %.1f ms\n", took / 1e6);
    std::printf("RSS         %ld kB before, %ld kB after (+%ld kB), peak %ld kB\n", rssBefore,
                rssAfter, rssAfter - rssBefore, statusKilobytes("VmHWM"));
    device.close();
    if (!wav.empty()) unlink(wav.c_str());
    return 0;
}
