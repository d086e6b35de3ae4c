// Received MIDI bytes of any content during recording: the pair logic stores only velocities in
// mapped rows, the pass-through sends only whole note messages, and the whole recording (ring,
// count-in, steps) ends with the key that stops it, which does nothing more.
#include <cstring>
#include <vector>

#include "editor/playback_view.h"
#include "fuzz_support.h"
#include "midi/recording.h"

namespace kv::fuzz {
namespace {

// The pass-through gives note statuses, each followed by whole key/velocity pairs.
void checkPassedThrough(const std::vector<uint8_t>& out) {
    size_t dataSinceStatus = 0;
    bool haveStatus = false;
    for (uint8_t b : out) {
        if (b & 0x80) {
            FUZZ_CHECK(b < 0xA0);
            FUZZ_CHECK(dataSinceStatus % 2 == 0);
            haveStatus = true;
            dataSinceStatus = 0;
            continue;
        }
        FUZZ_CHECK(haveStatus);
        ++dataSinceStatus;
    }
    FUZZ_CHECK(dataSinceStatus % 2 == 0);
}

}  // namespace
}  // namespace kv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    using namespace kv::fuzz;
    if (size < 2 || size > 8192) return -1;
    MemoryHost host;
    SongDocument document = resetDocument();
    document.channel = static_cast<int16_t>(1 + (data[0] & 0x0F));
    static const int16_t quantizations[] = {2, 4, 8, 16};
    document.quantization = quantizations[(data[0] >> 4) & 3];
    host.tempo.setTempo(document, 120);
    const uint8_t* bytes = data + 1;
    const size_t count = size - 1;

    // The byte logic alone, with the step moving along.
    host.mpu.sendCommand(MpuPort::kUartMode);
    host.midi.clearSent();
    SongDocument before = document;
    RecordingInput input(document, host.mpu);
    for (size_t i = 0; i < count; ++i) input.take(bytes[i], static_cast<int>(i % kSteps));
    checkPassedThrough(host.midi.bytes());
    for (int p = 0; p < kPatterns; ++p)
        for (int r = 0; r < kRows; ++r)
            for (int s = 0; s < kSteps; ++s) {
                uint8_t cell = document.patterns[p][r][s];
                if (cell == before.patterns[p][r][s]) continue;
                FUZZ_CHECK(p == document.currentPattern && cell < 0x80);
            }
    host.mpu.resetInterface();

    // The whole recording: the bytes arrive in bursts during two bars, a key comes after them.
    host.midi.clearSent();
    const Nanos start = 2 * kSecond;  // after the count-in
    for (size_t i = 0; i < count; i += 64) {
        std::vector<uint8_t> burst(bytes + i, bytes + std::min(count, i + 64));
        host.midi.inject(burst, start + static_cast<Nanos>(i) * kMillisecond / 8);
    }
    host.terminal.type(keyForChar(' '), start + static_cast<Nanos>(count) * kMillisecond / 8 + 1);
    Transport transport{host.events, host.mpu, host.tempo, document};
    ConsoleScreen& console = host.console;
    recordUntilKey(console, transport);
    FUZZ_CHECK(!host.terminal.keyReady());  // the stopping key stops it and does nothing more
    FUZZ_CHECK(host.mpu.ring().count() == 0);
    FUZZ_CHECK(!host.mpu.uartMode());
    return 0;
}
