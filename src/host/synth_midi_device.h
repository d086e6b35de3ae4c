#pragma once
#include <memory>
#include <string>

#include "host/midi_byte_parser.h"
#include "host/midi_device.h"

namespace kv {

/// The sound font to load: the one given, else the one the environment names
/// (KOLVANE_SOUNDFONT), else the best General MIDI font installed; empty when there is none.
std::string findSoundFont(const std::string& given, const char* fromEnvironment);

// The device "synth[:FILE.wav]": a built-in General MIDI synthesizer. It plays to the default
// audio output, or writes what it plays to a WAV file in real time, which is how a song is
// bounced to audio. The byte stream of the driver is parsed into messages; on the percussion
// channel a note sounds to its end whatever note-off follows, as drum modules do, so a note-on
// followed at once by its note-off (the audition) is heard.
class SynthMidiDevice : public MidiDevice {
  public:
    /// wavPath empty: the audio output; soundFont empty: found by `findSoundFont`.
    SynthMidiDevice(std::string wavPath, std::string soundFont);
    ~SynthMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool sendByte(uint8_t byte) override;
    std::string describe() const override;
    int pollFd() const override { return -1; }
    void service(Nanos, bool, bool) override {}
    bool hasInput() const override { return false; }

    /// The audio driver that plays ("pulseaudio", "alsa", "jack", "file"); empty while closed.
    const std::string& audioDriver() const { return audioDriver_; }
    /// The sound font that was loaded; empty while closed.
    const std::string& soundFontPath() const { return loadedFont_; }

  private:
    struct Engine;
    void play(const MidiMessage& message);

    std::string wavPath_;
    std::string soundFont_;
    std::string audioDriver_;
    std::string loadedFont_;
    std::unique_ptr<Engine> engine_;
    MidiByteParser parser_;
};

}  // namespace kv
