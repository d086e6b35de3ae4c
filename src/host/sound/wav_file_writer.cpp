/*
 * Streams a stereo WAV file through a fixed buffer and goes back at the end to fill in the sizes.
 * The open step writes the header with zeros for the unknown sizes and remembers their offsets,
 * each write turns floats into little-endian samples, and close flushes, patches the sizes and
 * commits. A failure sticks until the next open: later output is dropped and close abandons the
 * file instead of committing it.
 */
#include "host/sound/wav_file_writer.h"

#include <cmath>
#include <cstring>

namespace kv {

namespace {
constexpr uint16_t kPcm = 1, kIeeeFloat = 3;
constexpr int kChannels = 2;
// The RIFF sizes are 32-bit: no data chunk beyond this.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;
}  // namespace

void WavFileWriter::put(const void* bytes, size_t count) {
    if (failed_) return;
    // Flushing first keeps the bytes in order, also for a block larger than the buffer, which then
    // goes straight to the file.
    if (buffered_ + count > sizeof buffer_) flush();
    if (count > sizeof buffer_) {
        if (!file_.write(bytes, count)) failed_ = true;
        return;
    }
    std::memcpy(buffer_ + buffered_, bytes, count);
    buffered_ += count;
}

void WavFileWriter::flush() {
    if (!failed_ && buffered_ > 0 && !file_.write(buffer_, buffered_)) failed_ = true;
    // Reset even when the write failed, because put still copies to this offset after the flush.
    buffered_ = 0;
}

void WavFileWriter::put16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    put(b, 2);
}

void WavFileWriter::put32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    put(b, 4);
}

void WavFileWriter::open(const std::string& path, int sampleRate, Format format) {
    format_ = format;
    frames_ = clipped_ = 0;
    buffered_ = 0;
    failed_ = !file_.openForReplacing(path);
    const bool isFloat = format == Format::Float32;
    const uint16_t bytesPerSample = isFloat ? 4 : 2;
    put("RIFF", 4);
    put32(0);  // filled in at the end
    put("WAVE", 4);
    put("fmt ", 4);
    put32(isFloat ? 18 : 16);
    put16(isFloat ? kIeeeFloat : kPcm);
    put16(kChannels);
    put32(static_cast<uint32_t>(sampleRate));
    put32(static_cast<uint32_t>(sampleRate) * kChannels * bytesPerSample);
    put16(kChannels * bytesPerSample);
    put16(bytesPerSample * 8);
    // 12 bytes of RIFF header, 8 of chunk header and 16 of format fields; float adds 2 and a
    // 12-byte fact chunk, giving 50.
    uint32_t at = 36;
    if (isFloat) {
        put16(0);  // no extension
        // A format other than PCM carries its length in frames.
        put("fact", 4);
        put32(4);
        factAt_ = 46;
        put32(0);
        at = 50;
    }
    put("data", 4);
    dataSizeAt_ = at + 4;
    put32(0);
}

uint64_t WavFileWriter::mostFrames(Format format) {
    return kMaxDataBytes / bytesPerFrame(format);
}

void WavFileWriter::write(const float* stereo, size_t frames) {
    const size_t samples = frames * kChannels;
    if (frames_ + frames > mostFrames(format_)) {
        failed_ = true;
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
            float scaled = std::nearbyint(stereo[i] * 32767.0f);
            // Tested after rounding: 1.00001 becomes 32767 and is not counted, while 1.5 becomes
            // 49150 and is. A NaN becomes silence and counts as clipped.
            if (scaled > 32767.0f || scaled < -32768.0f || std::isnan(scaled)) {
                ++clipped_;
                scaled = std::isnan(scaled) ? 0.0f : scaled > 0 ? 32767.0f : -32768.0f;
            }
            auto v = static_cast<uint16_t>(static_cast<int16_t>(scaled));
            chunk[used++] = static_cast<uint8_t>(v);
            chunk[used++] = static_cast<uint8_t>(v >> 8);
        }
        // The chunk size is a multiple of both sample sizes, so this level is met exactly.
        if (used == sizeof chunk) {
            put(chunk, used);
            used = 0;
        }
    }
    put(chunk, used);
    frames_ += frames;
}

void WavFileWriter::close() {
    if (!file_.isOpen()) return;
    // Must come before the patches, which seek and write past the buffer, and before the test,
    // since it can fail too.
    flush();
    if (failed_) {
        file_.close();  // never put in place
        return;
    }
    const uint32_t dataBytes =
        static_cast<uint32_t>(frames_ * (format_ == Format::Float32 ? 8 : 4));
    auto patch = [this](uint64_t at, uint32_t value) {
        uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        if (!file_.seek(at) || !file_.write(b, 4)) failed_ = true;
    };
    // The RIFF size leaves out the file's first 8 bytes: for PCM, 40 + 4 - 8 = 36 plus the data.
    patch(4, dataSizeAt_ + 4 - 8 + dataBytes);
    if (format_ == Format::Float32) patch(factAt_, static_cast<uint32_t>(frames_));
    patch(dataSizeAt_, dataBytes);
    if (failed_ || !file_.commit()) {
        failed_ = true;
        file_.close();
    }
}

}  // namespace kv
