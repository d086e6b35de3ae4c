#pragma once
#include <string>
#include <vector>

#include "song/song_document.h"

namespace kv {

/// kolvane --init: writes the default kv.cfg and kv2.lgo into the current folder.
int initCommand();
/// kolvane --list-midi: lists the MIDI devices and ports.
int listMidiCommand();
/// kolvane export SONG.kvp OUT.mid [--quantization N] [--channel N] [--all-rows].
int exportCommand(const std::vector<std::string>& args);
/// kolvane import IN.mid OUT.kvp [--channel N] [--table FILE.kbr] [--tempo N] [--bars A-B]
/// [--force]: the drum track of a Standard MIDI File as a pattern file.
int importCommand(const std::vector<std::string>& args);
/// kolvane render SONG.kvp OUT.wav [options]: the song bounced offline to a WAV file.
int renderCommand(const std::vector<std::string>& args);

/// A whole number in [low, high] from an option's value.
bool parseNumber(const std::string& text, int low, int high, int& value);
/// Why a song file could not be opened, in the words of a shell tool.
std::string whyUnreadable(const std::string& path);
/// Reads a pattern file into a new document whose settings come from ./kv.cfg when it is here
/// (else quantization 16, channel 10); false, with the message in error, when it cannot.
bool loadSongFile(const std::string& path, SongDocument& song, std::string& error);

}  // namespace kv
