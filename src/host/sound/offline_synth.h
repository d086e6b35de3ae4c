#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// The synthesizer without an audio output, for bouncing a song to a file as fast as the machine
// renders: each MIDI byte stream is played at its own frame, and the sound is taken as it is
// rendered.
class OfflineSynth {
  public:
    struct Settings {
        std::string soundFont;  // empty: the installed General MIDI font
        int sampleRate = 48000;
        double gainDb = 0;  // on top of the synthesizer's own level
        int channel = 9;    // 0..15: the one channel rendered
        // Every frame a note will start on, when known before the render (the steps' frames):
        // the synthesizer then needs only as many lanes as they fall on frames of its blocks.
        std::vector<int64_t> noteFrames;
    };

    virtual ~OfflineSynth() = default;
    /// Loads the sound font; false, with the reason in error.
    virtual bool open(const Settings& settings, std::string& error) = 0;
    /// The sound font that was loaded.
    virtual std::string soundFontPath() const = 0;
    /// Plays the messages of a MIDI byte stream at a frame; given before the frames that lead
    /// up to it are rendered.
    virtual void play(int64_t frame, const uint8_t* bytes, size_t count) = 0;
    /// Renders the next frames, left and right interleaved.
    virtual void render(float* stereo, int frames) = 0;
};

/// A new offline synthesizer, not yet opened, from the synthesizer's module; null, with the
/// reason in error, when the module or its libraries are not installed.
std::unique_ptr<OfflineSynth> makeOfflineSynth(std::string& error);
/// The synthesizer's own offline synthesizer (in the synthesizer's module).
std::unique_ptr<OfflineSynth> makeEngineOfflineSynth();

}  // namespace kv
