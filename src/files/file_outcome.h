#pragma once

namespace kv {

// What a file operation came to. The files layer shows nothing: the command that called it
// turns an outcome into a message.
enum class FileOutcome {
    NotFound,     // the file could not be opened for reading; nothing changed
    Loaded,       // the file was read (a short file as far as it reaches)
    Written,      // the file was written completely and took the place of the old one
    WriteFailed,  // the file could not be written; an old file of that name is as it was
    NoSong,       // the song vector is empty, so there is nothing to export
};

}  // namespace kv
