#pragma once
// Reading back the WAV files the program writes: 16-bit PCM or 32-bit float, from their RIFF
// chunks, and finding where sounds begin.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kv::testing {

struct WavSamples {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    bool isFloat = false;
    std::vector<float> samples;  // interleaved, full scale 1.0

    size_t frames() const { return channels ? samples.size() / channels : 0; }
    /// The loudest channel's magnitude at a frame.
    float level(size_t frame) const {
        float m = 0;
        for (int c = 0; c < channels; ++c)
            m = std::max(m, std::fabs(samples[frame * channels + c]));
        return m;
    }
    /// The loudest magnitude of a stretch of frames.
    float peak(size_t from = 0, size_t to = SIZE_MAX) const {
        float m = 0;
        for (size_t f = from; f < std::min(to, frames()); ++f) m = std::max(m, level(f));
        return m;
    }
};

inline uint32_t le32(const std::string& d, size_t at) {
    return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8 | uint8_t(d[at + 2]) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}
inline uint16_t le16(const std::string& d, size_t at) {
    return static_cast<uint16_t>(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
}

/// Reads a WAV file; false, with the reason in why, when it is none the reader knows.
inline bool readWav(const std::string& path, WavSamples& wav, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) {
        why = "not a RIFF WAVE file (" + std::to_string(d.size()) + " bytes)";
        return false;
    }
    if (le32(d, 4) + 8 != d.size()) {
        why = "the RIFF size is not the file's";
        return false;
    }
    bool haveFormat = false, haveData = false;
    for (size_t at = 12; at + 8 <= d.size();) {
        std::string id = d.substr(at, 4);
        size_t size = le32(d, at + 4);
        size_t body = at + 8;
        if (body + size > d.size()) {
            why = "chunk " + id + " runs past the end";
            return false;
        }
        if (id == "fmt " && size >= 16) {
            int format = le16(d, body);
            wav.channels = le16(d, body + 2);
            wav.rate = static_cast<int>(le32(d, body + 4));
            wav.bits = le16(d, body + 14);
            wav.isFloat = format == 3;
            if (!((format == 1 && wav.bits == 16) || (format == 3 && wav.bits == 32))) {
                why = "neither 16-bit PCM nor 32-bit float";
                return false;
            }
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            size_t width = wav.bits / 8;
            wav.samples.resize(size / width);
            for (size_t i = 0; i < wav.samples.size(); ++i) {
                if (wav.isFloat) {
                    uint32_t bits = le32(d, body + 4 * i);
                    std::memcpy(&wav.samples[i], &bits, 4);
                } else {
                    wav.samples[i] = static_cast<int16_t>(le16(d, body + 2 * i)) / 32767.0f;
                }
            }
            haveData = true;
        }
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) {
        why = "no format or no data";
        return false;
    }
    return true;
}

/// Frames at which sound starts: the level rises above the threshold after at least `quiet`
/// frames below it.
inline std::vector<size_t> findOnsets(const WavSamples& wav, float threshold, size_t quiet) {
    std::vector<size_t> onsets;
    size_t still = quiet;
    for (size_t f = 0; f < wav.frames(); ++f) {
        if (wav.level(f) > threshold) {
            if (still >= quiet) onsets.push_back(f);
            still = 0;
        } else {
            ++still;
        }
    }
    return onsets;
}

}  // namespace kv::testing
