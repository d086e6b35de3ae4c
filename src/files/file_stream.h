#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_file.h"

namespace kv {

enum class Direction { Reading, Writing };

// Raw: bytes pass unchanged. Text: the DOS line ends, each data byte 0x0A stored as 0x0D 0x0A.
enum class TransferMode { Raw, Text };

// The one way the program reads and writes its files: whole fields and single bytes, raw or with
// the text-mode line-end translation. Once failed (open, short read, write) it stays failed and
// changes nothing more. A written file replaces the old one only when it was written completely.
class FileStream {
  public:
    FileStream() = default;
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    /// Opens a file: reading never creates one; writing replaces it (or creates it) at close.
    void open(const std::string& path, Direction direction, TransferMode mode);
    /// True from a failed open, short read or failed write onwards.
    bool failed() const { return failed_; }
    /// Reads the next n data bytes into the field; a short read keeps the rest of the field.
    void read(void* field, size_t n);
    /// Reads at most n data bytes of a raw file, fewer at its end, without failing there; the
    /// number read.
    size_t readUpTo(void* field, size_t n);
    /// Writes the n bytes of a field.
    void write(const void* field, size_t n);
    /// Writes one byte.
    void putByte(uint8_t b);
    /// Moves to an absolute byte position of a raw file.
    void seek(uint64_t position);
    /// Writes out what is buffered and closes; a written file takes the place of the old one.
    void close();

  private:
    bool fill();
    int nextFileByte();
    void flushBuffer();

    HostFile file_;
    Direction direction_ = Direction::Reading;
    TransferMode mode_ = TransferMode::Raw;
    bool failed_ = false;
    bool open_ = false;
    uint8_t buffer_[4096];
    size_t length_ = 0;  // bytes in the buffer (reading) or pending (writing)
    size_t position_ = 0;
    bool atEnd_ = false;
};

/// True when the file can be opened for reading.
bool fileExists(const std::string& path);

}  // namespace kv
