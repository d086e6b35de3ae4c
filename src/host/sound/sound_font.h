#pragma once
#include <string>

namespace kv {

/// The sound font to load: the one given, else the one the environment names
/// (KOLVANE_SOUNDFONT), else the best General MIDI font installed; empty when there is none.
std::string findSoundFont(const std::string& given, const char* fromEnvironment);

}  // namespace kv
