#pragma once
#include <string>
#include <vector>

namespace kv {

/// kolvane --init: writes the default kv.cfg and kv2.lgo into the current folder.
int initCommand();
/// kolvane --list-midi: lists the MIDI devices and ports.
int listMidiCommand();
/// kolvane export SONG.kvp OUT.mid [--quantization N] [--channel N].
int exportCommand(const std::vector<std::string>& args);
/// kolvane import IN.mid OUT.kvp [--channel N] [--table FILE.kbr] [--tempo N] [--bars A-B]
/// [--force]: the drum track of a Standard MIDI File as a pattern file.
int importCommand(const std::vector<std::string>& args);

}  // namespace kv
