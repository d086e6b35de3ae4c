#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/devices/midi_message.h"
#include "host/sound/sound_font.h"

namespace kv {

/// The synthesizer's output level, in dB on top of its own: chosen so that the demo songs peak
/// between -6 and -1 dBFS with the default font.
constexpr double kSynthLevelDb = 11.0;

// A channel message kept until it plays: its bytes, status first.
struct ChannelBytes {
    std::array<uint8_t, 3> bytes{};
    uint8_t size = 0;

    /// The bytes of a channel message.
    static ChannelBytes of(const MidiMessage& message) {
        ChannelBytes kept;
        kept.size = static_cast<uint8_t>(std::min(message.bytes.size(), kept.bytes.size()));
        std::copy_n(message.bytes.begin(), kept.size, kept.bytes.begin());
        return kept;
    }
    /// The message kept.
    MidiMessage message() const { return {{bytes.data(), size}}; }
};

// A General MIDI synthesizer that starts every message at its own frame. The synthesizer
// underneath computes sound in blocks of 64 frames and takes messages only between blocks, so
// each MIDI channel is played on several lanes, each a channel of its own whose output is
// delayed by a fixed part of a block: a message goes to the lane whose delay puts the block start
// on its frame. With 64 lanes a note starts on its exact frame; with fewer, up to 64 / lanes - 1
// frames before it. What one channel does to its own notes (a closed hi-hat cutting an open one,
// a repeated key releasing the last) is carried across its lanes, within a block.
//
// On the percussion channel a note sounds to its end whatever note-off follows, as drum modules
// do, so a note-on followed at once by its note-off (the audition) is heard.
class SynthEngine {
  public:
    struct Settings {
        std::string soundFont;  // empty: found by `findSoundFont`
        int sampleRate = 48000;
        double gainDb = kSynthLevelDb;
        int lanes = 4;  // per channel: 1, 2, 4, ... 64, their delays spread evenly
        // Instead: the frames of a block (0..63) on which notes start, each a lane late by it,
        // for a player that knows them all before it plays (a render); empty: `lanes`.
        std::vector<int> noteOffsets;
        int onlyChannel = -1;  // 0..15: the only channel served (every other is dropped); -1: all
    };

    SynthEngine();
    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    /// Loads the sound font and makes the synthesizer; false, with the reason in error.
    bool open(const Settings& settings, std::string& error);
    /// The sound font that was loaded.
    const std::string& soundFontPath() const { return font_; }
    /// The frame rate.
    int sampleRate() const { return rate_; }

    /// Plays a channel message at a frame (any other is ignored). It must be given before any frame
    /// of its 64-frame block is rendered; one given later plays at the start of the next block.
    /// Messages of one frame play in the order given.
    void play(int64_t frame, const MidiMessage& message);
    /// Renders the next frames, left and right interleaved.
    void render(float* stereo, int frames);
    /// Frames rendered so far.
    int64_t framesRendered() const { return rendered_; }

  private:
    struct Timed {
        int64_t frame;
        ChannelBytes message;
    };
    struct Fluid;
    void renderBlock();
    void apply(int64_t at, const MidiMessage& message);
    void noteOn(int channel, int lane, int key, int velocity);

    std::unique_ptr<Fluid> fluid_;
    std::string font_;
    int rate_ = 48000;
    int lanes_ = 1;
    std::vector<int> laneDelay_;  // frames each lane is late, ascending from 0
    int laneAt_[64] = {};         // the lane of a note that starts on a frame of the block
    int onlyChannel_ = -1;
    int fluidChannels_ = 0;
    float gain_ = 1.0f;
    std::vector<Timed> pending_;  // in frame order
    size_t pendingHead_ = 0;
    int64_t rendered_ = 0;      // frames handed out
    int64_t blockStart_ = -64;  // frame of the block in `block_`
    std::vector<float> block_;  // 64 frames, stereo interleaved, ready to hand out
    std::vector<float> carry_;  // what the lanes' delays push into the next block
    std::vector<float> laneOut_;
    std::vector<float*> laneBuffers_;
    std::vector<char> active_;  // lanes that may have a voice in the block under way
    int blocksToScan_ = 0;      // blocks until the voices are looked at again
};

}  // namespace kv
