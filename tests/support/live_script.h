#pragma once
#include <cstdint>
#include <vector>

#include "support/test_program.h"

namespace kv {

// The program on the manual clock with keys typed at given times after the live loop or the
// song started (5 ms in), at 120 BPM and 1/16 steps: a step is 125 ms, a bar 2 s.
struct LiveScript : TestProgram {
    MemoryMidiDevice& midi = *sound;
    static constexpr Nanos kStep = 125 * kMillisecond;
    static constexpr Nanos kBar = 16 * kStep;
    static constexpr Nanos kStart = 5 * kMillisecond;

    struct Step {
        Nanos time;
        std::vector<uint8_t> keys;
    };
    /// The steps sent: when each began and the keys it sounded.
    std::vector<Step> steps() const {
        std::vector<Step> out;
        const auto& sent = midi.sent();
        for (size_t i = 0; i + 3 < sent.size(); ++i) {
            if (sent[i].byte != 0xB9 || sent[i + 1].byte != 0x7B || sent[i + 3].byte != 0x99)
                continue;
            Step step{sent[i].time, {}};
            for (size_t k = i + 4; k + 1 < sent.size() && sent[k].byte != 34; k += 2)
                step.keys.push_back(sent[k].byte);
            out.push_back(step);
        }
        return out;
    }
};

}  // namespace kv
