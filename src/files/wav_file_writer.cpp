/*
 * Writes interleaved stereo float samples to a WAV file as 16-bit PCM or 32-bit float. Opening
 * writes a header whose size fields are still zero, writing converts samples and counts frames,
 * and closing seeks back to fill in the sizes from that count, so they are right only after
 * closing. Audio too long for the 32-bit sizes is given up at close.
 */
#include "files/wav_file_writer.h"

#include <cmath>
#include <cstring>

namespace kv {

namespace {
constexpr uint16_t kPcm = 1, kIeeeFloat = 3;
constexpr int kChannels = 2;
// The RIFF sizes are 32-bit: no data chunk beyond this.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;
}  // namespace

void WavFileWriter::put16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    stream_->write(b, 2);
}

void WavFileWriter::put32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    stream_->write(b, 4);
}

void WavFileWriter::open(const std::string& path, int sampleRate, Format format) {
    format_ = format;
    frames_ = clipped_ = 0;
    tooLong_ = false;
    stream_ = std::make_unique<FileStream>();
    stream_->open(path, Direction::Writing, TransferMode::Raw);
    const bool isFloat = format == Format::Float32;
    const uint16_t bytesPerSample = isFloat ? 4 : 2;
    stream_->write("RIFF", 4);
    put32(0);  // filled in at the end
    stream_->write("WAVE", 4);
    stream_->write("fmt ", 4);
    put32(isFloat ? 18 : 16);
    put16(isFloat ? kIeeeFloat : kPcm);
    put16(kChannels);
    put32(static_cast<uint32_t>(sampleRate));
    put32(static_cast<uint32_t>(sampleRate) * kChannels * bytesPerSample);
    put16(kChannels * bytesPerSample);
    put16(bytesPerSample * 8);
    // Offset of the data chunk: 12 bytes of RIFF header, 8 of chunk header and 16 of format make
    // 36. The float form adds 2 bytes of format and a 12-byte fact chunk, which makes 50.
    uint32_t at = 36;
    if (isFloat) {
        put16(0);  // no extension
        // A format other than PCM carries its length in frames.
        stream_->write("fact", 4);
        put32(4);
        factAt_ = 46;
        put32(0);
        at = 50;
    }
    stream_->write("data", 4);
    dataSizeAt_ = at + 4;
    put32(0);
}

void WavFileWriter::write(const float* stereo, size_t frames) {
    const size_t samples = frames * kChannels;
    const uint64_t bytesPerFrame = format_ == Format::Float32 ? 8 : 4;
    // Checked before anything is converted, so a refused block adds neither bytes nor frames.
    if ((frames_ + frames) * bytesPerFrame > kMaxDataBytes) {
        tooLong_ = true;
        return;
    }
    uint8_t chunk[1024];
    size_t used = 0;
    for (size_t i = 0; i < samples; ++i) {
        if (format_ == Format::Float32) {
            uint32_t bits;
            std::memcpy(&bits, &stereo[i], 4);
            for (int k = 0; k < 4; ++k) chunk[used++] = static_cast<uint8_t>(bits >> (8 * k));
        } else {
            // 1.0 becomes 32767 and -1.0 becomes -32767. 2.0 would be 65534, so it is counted and
            // held at 32767; NaN is counted too and becomes silence.
            float scaled = std::nearbyint(stereo[i] * 32767.0f);
            if (scaled > 32767.0f || scaled < -32768.0f || std::isnan(scaled)) {
                ++clipped_;
                scaled = std::isnan(scaled) ? 0.0f : scaled > 0 ? 32767.0f : -32768.0f;
            }
            auto v = static_cast<uint16_t>(static_cast<int16_t>(scaled));
            chunk[used++] = static_cast<uint8_t>(v);
            chunk[used++] = static_cast<uint8_t>(v >> 8);
        }
        // A sample takes 2 or 4 bytes, both divisors of 1024, so the buffer fills exactly.
        if (used == sizeof chunk) {
            stream_->write(chunk, used);
            used = 0;
        }
    }
    stream_->write(chunk, used);
    frames_ += frames;
}

void WavFileWriter::close() {
    if (!stream_) return;
    if (tooLong_) {
        stream_.reset();  // never put in place
        return;
    }
    const uint32_t dataBytes =
        static_cast<uint32_t>(frames_ * (format_ == Format::Float32 ? 8 : 4));
    stream_->seek(4);
    // The RIFF size leaves out the file's first 8 bytes: 1000 frames of 16-bit give 40 + 4 - 8 +
    // 4000 = 4036.
    put32(dataSizeAt_ + 4 - 8 + dataBytes);
    if (format_ == Format::Float32) {
        stream_->seek(factAt_);
        put32(static_cast<uint32_t>(frames_));
    }
    stream_->seek(dataSizeAt_);
    put32(dataBytes);
    stream_->close();
    if (stream_->failed()) stream_.reset();
}

}  // namespace kv
