#pragma once
#include <cstddef>
#include <string>

namespace kv {

// What a name of the file system holds, after following links.
enum class FileKind { Missing, Regular, Folder, Other };

/// The kind of file at a path, links followed; Other for FIFOs, sockets and devices.
FileKind kindOfFile(const std::string& path);

/// True when anything holds the name: a file of any kind, a folder, a link (dangling or not).
bool nameInUse(const std::string& path);

/// True when two paths name one file (the same device and inode, links followed); false when
/// either does not exist.
bool sameFile(const std::string& a, const std::string& b);

/// Up to n bytes from the start of a regular file; empty when it cannot be read.
std::string leadingBytes(const std::string& path, size_t n);

/// The size in bytes of a regular file; 0 when there is none.
unsigned long long fileSize(const std::string& path);

/// True when standard output is open onto the file at a path (the same device and inode, links
/// followed), as with "1<>song.kvp" or ">>song.kvp"; false when either is not there.
bool standardOutputIsFile(const std::string& path);

/// True when standard output is a terminal.
bool standardOutputIsTerminal();

/// Creates an empty scratch file in the system's temporary folder ($TMPDIR, else /tmp) and
/// returns its path; empty when none could be made.
std::string createScratchFile();

/// Copies a file to standard output; false when it could not be read or written whole.
bool copyFileToStandardOutput(const std::string& path);

/// Removes a file; nothing happens when there is none.
void removeFile(const std::string& path);

}  // namespace kv
