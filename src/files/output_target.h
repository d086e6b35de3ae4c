#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The kind of file a command writes, known by how it starts (and, for a format without a
// signature, by its size), so that an existing file of another kind is never replaced by it.
struct OutputKind {
    const char* name;            // "a Standard MIDI File"
    std::string_view signature;  // the bytes it starts with ("MThd"); empty: none
    size_t size = 0;             // its exact size when it has no signature; 0: any
    std::string_view form;       // for a RIFF file, the form its bytes 8 to 11 name ("WAVE")
};

// Where a command's output goes: the file it names, or standard output for "-" (written to a
// scratch file first, since writers seek back to fill in lengths).
struct OutputTarget {
    std::string named;    // as the user gave it
    std::string path;     // what the writer writes: the file itself or the scratch file
    std::string refusal;  // why nothing may be written there; empty when it may
    bool toStandardOutput = false;
};

/// Checks an output against the inputs of a command: it may not be one of them (the same file
/// after following links; for "-", standard output may not be open onto one), an existing output
/// must be a regular file of the kind written (empty files count as that kind), and standard output
/// may not be a terminal; force lifts the last two rules.
OutputTarget prepareOutput(const std::string& output, const std::vector<std::string>& inputs,
                           const OutputKind& kind, bool force);

/// Ends what prepareOutput began once the writer is done (written: it succeeded): standard
/// output gets the scratch file, which is removed. False when standard output failed.
bool finishOutput(const OutputTarget& target, bool written);

/// An output that is a Standard MIDI File.
inline constexpr OutputKind kMidiFileOutput{"a Standard MIDI File", "MThd", 0, ""};
/// An output that is a WAV file.
inline constexpr OutputKind kWavFileOutput{"a WAV file", "RIFF", 0, "WAVE"};
/// An output of any kind, for a command that asks before it replaces any file.
inline constexpr OutputKind kAnyOutput{"a file", "", 0, ""};

}  // namespace kv
