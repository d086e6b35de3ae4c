// The synthesizer's module: loaded by the program when a synthesizer device opens or a song is
// rendered, so that FluidSynth and what it pulls in are mapped only then.
#include <cstdlib>

#include "host/sound/offline_synth.h"
#include "host/sound/sound_font.h"
#include "host/sound/synth_midi_device.h"

extern "C" {

/// A new synthesizer device ("synth", or "synth:FILE.wav" when file is not empty).
__attribute__((visibility("default"))) kv::MidiDevice* kolvane_synth_device(
    const std::string& file, const std::string& soundFont) {
    return new kv::SynthMidiDevice(file, soundFont);
}

/// A new offline synthesizer for render.
__attribute__((visibility("default"))) kv::OfflineSynth* kolvane_synth_offline() {
    return kv::makeEngineOfflineSynth().release();
}

/// The sound font a synthesizer device would load when none is given, for --list-midi; empty
/// when none is installed.
__attribute__((visibility("default"))) void kolvane_synth_font(std::string& font) {
    font = kv::findSoundFont("", std::getenv("KOLVANE_SOUNDFONT"));
}
}
