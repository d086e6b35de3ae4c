#pragma once
#include <string>
#include <vector>

#include "files/output_target.h"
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

/// A whole number in [low, high] from an option's value, written in decimal: an optional sign
/// and digits, nothing else (no "0x10", no spaces).
bool parseNumber(const std::string& text, int low, int high, int& value);
/// A number in [low, high] from an option's value, written in decimal: an optional sign, digits
/// and a fraction ("-6", "2.5", ".5"); no exponent, hexadecimal, "inf" or spaces.
bool parseDecimal(const std::string& text, double low, double high, double& value);
/// The files every subcommand may read besides those it is given: ./kv.cfg (in any case) when
/// it is here, so that no output is written over it.
std::vector<std::string> withSettingsFile(std::vector<std::string> inputs);
/// What a signal that stops a command leaves of its output, for the message: "out.wav is as it
/// was", "no out.wav was written", or standard output's share.
std::string stoppedOutcome(const OutputTarget& output);
/// Why a song file could not be opened, in the words of a shell tool.
std::string whyUnreadable(const std::string& path);
/// Reads a pattern file into a new document whose settings come from ./kv.cfg when it is here
/// (else quantization 16, channel 10); false, with the message in error, when it cannot.
bool loadSongFile(const std::string& path, SongDocument& song, std::string& error);

}  // namespace kv
