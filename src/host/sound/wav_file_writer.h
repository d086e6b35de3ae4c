#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_file.h"

namespace kv {

// Writes a stereo RIFF WAVE file, 16-bit PCM or 32-bit float, from float samples (full scale
// 1.0). The sizes in the header are filled in at the end; like every file the program writes,
// it replaces the old one only once it is complete. Used by one thread at a time.
class WavFileWriter {
  public:
    enum class Format { Pcm16, Float32 };

    /// Starts the file; `failed` tells whether it could be made.
    void open(const std::string& path, int sampleRate, Format format);
    /// Appends frames, left and right interleaved; 16-bit samples beyond full scale are clipped.
    void write(const float* stereo, size_t frames);
    /// Fills in the sizes and puts the file in place.
    void close();
    /// True from a failed open or write on (a full disk, a file too long for the format).
    bool failed() const { return failed_; }
    /// The 16-bit samples that were beyond full scale and clipped.
    uint64_t clippedSamples() const { return clipped_; }
    /// The bytes of one stereo frame in a format.
    static uint64_t bytesPerFrame(Format format) { return format == Format::Float32 ? 8 : 4; }
    /// The most frames a file of the format holds: its sizes are 32-bit, so about 4 GiB.
    static uint64_t mostFrames(Format format);
    /// Frames written so far.
    uint64_t frames() const { return frames_; }

  private:
    void put(const void* bytes, size_t count);
    void flush();
    void put16(uint16_t value);
    void put32(uint32_t value);

    HostFile file_;
    bool failed_ = true;
    uint8_t buffer_[16384];
    size_t buffered_ = 0;
    Format format_ = Format::Pcm16;
    uint64_t frames_ = 0;
    uint64_t clipped_ = 0;
    uint32_t dataSizeAt_ = 0;
    uint32_t factAt_ = 0;
};

}  // namespace kv
