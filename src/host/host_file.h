#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// A file of the host, opened for reading or for replacing. A replacement is written beside the
// target and renamed over it when committed, so a crash or a full disk never leaves a
// half-written file and the old one stays until the new one is complete. Only regular files are
// opened, and never so that the open could wait: a FIFO, socket or device of that name is
// refused at once.
class HostFile {
  public:
    HostFile() = default;
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    /// Opens an existing regular file for reading; never creates one.
    bool openForReading(const std::string& path);
    /// Starts the replacement of a file (which need not exist yet); false when it cannot be
    /// created or an existing file may not be written.
    bool openForReplacing(const std::string& path);
    /// Reads up to n bytes; the count read, 0 at the end, -1 on an error.
    long read(void* into, size_t n);
    /// Writes all n bytes; false when that failed.
    bool write(const void* from, size_t n);
    /// Moves to an absolute position.
    bool seek(uint64_t position);
    /// For a replacement: flushes to disk and renames it over the target. False when any step
    /// failed, and then the target is as it was.
    bool commit();
    /// Closes; an uncommitted replacement is thrown away.
    void close();
    /// True while a file is open.
    bool isOpen() const { return fd_ >= 0; }
    /// Why the last open failed, in a few words ("no such file", "it is not a regular file").
    const std::string& whyNotOpened() const { return whyNot_; }

  private:
    int fd_ = -1;
    bool replacing_ = false;
    std::string target_;
    std::string folder_;
    std::string temporary_;
    std::string whyNot_;
};

/// The name of an existing plain file in the current folder that equals name without regard to
/// case, the exact name first; name itself when none matches.
std::string resolveNameIgnoringCase(const std::string& name);

/// The plain, non-hidden files of a folder (the current one by default) whose names match a DOS
/// wildcard ("*.kvp") without regard to case, sorted by name.
std::vector<std::string> listMatchingFiles(const std::string& wildcard,
                                           const std::string& folder = ".");

}  // namespace kv
