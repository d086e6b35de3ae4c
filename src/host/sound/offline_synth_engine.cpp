#include <algorithm>

#include "host/devices/midi_message_framer.h"
#include "host/sound/offline_synth.h"
#include "host/sound/synth_engine.h"

namespace kv {

namespace {

// Every note on its exact frame: a lane for each frame of a block that a note starts on, or one
// for every frame when they are not known.
class EngineOfflineSynth : public OfflineSynth {
  public:
    bool open(const Settings& settings, std::string& error) override {
        SynthEngine::Settings engine;
        engine.soundFont = settings.soundFont;
        engine.sampleRate = settings.sampleRate;
        engine.gainDb = kSynthLevelDb + settings.gainDb;
        engine.lanes = 64;
        for (int64_t frame : settings.noteFrames) {
            const int offset = static_cast<int>(frame % 64);
            if (std::find(engine.noteOffsets.begin(), engine.noteOffsets.end(), offset) ==
                engine.noteOffsets.end())
                engine.noteOffsets.push_back(offset);
        }
        engine.onlyChannel = settings.channel;
        return engine_.open(engine, error);
    }
    std::string soundFontPath() const override { return engine_.soundFontPath(); }
    void play(int64_t frame, const uint8_t* bytes, size_t count) override {
        for (size_t i = 0; i < count; ++i)
            if (framer_.feed(bytes[i]) == MidiMessageFramer::Result::Message)
                engine_.play(frame, framer_.message());
    }
    void render(float* stereo, int frames) override { engine_.render(stereo, frames); }

  private:
    SynthEngine engine_;
    MidiMessageFramer framer_;
};

}  // namespace

std::unique_ptr<OfflineSynth> makeEngineOfflineSynth() {
    return std::make_unique<EngineOfflineSynth>();
}

}  // namespace kv
