#pragma once
#include <string>
#include <vector>

#include "song/song_document.h"

namespace kv {

/// The name an emergency save of a song takes: beside its file, "rock.save.kvp" for "rock.kvp"
/// and "kolvane.save.kvp" while it has none; "rock.save1.kvp", "rock.save2.kvp", ... when that
/// name is taken, so no file is ever replaced.
std::string emergencySaveName(const std::string& currentFileName);

/// Where an emergency save is tried, in order: the name beside the song, then a free
/// "kolvane.save.kvp" in its folder (for a name too long to add to), then one in home, then
/// one in the temporary folder (temporary: $TMPDIR; null or empty: /tmp).
std::vector<std::string> emergencySaveNames(const std::string& currentFileName, const char* home,
                                            const char* temporary);

/// A file name as it may go to a terminal in a message: control bytes, C1 controls and bytes
/// that are no UTF-8 written as \xNN, so a name cannot send the terminal a control sequence.
std::string printableName(const std::string& name);

// What became of an emergency save.
struct EmergencySave {
    bool needed = false;  // the song had unsaved changes
    bool saved = false;   // and they are in the file named
    std::string name;
};

/// Saves the song's unsaved changes as a new pattern file beside it, when it has any, else in
/// the first of the other emergencySaveNames that takes it; the current file name and the
/// marker stay as they were.
EmergencySave saveUnsavedSong(const SongDocument& document);

}  // namespace kv
