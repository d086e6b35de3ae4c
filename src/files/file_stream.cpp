/*
 * Moves bytes between the callers' fields and a HostFile through one buffer, which serves reading
 * or writing according to the direction given to open. Reading goes through nextFileByte, which
 * calls fill when the buffer is used up; writing goes through putByte, which calls flushBuffer
 * when it is full. A failure lasts until the next open, so callers can chain calls and ask once at
 * the end, after close when writing.
 */
#include "files/file_stream.h"

namespace kv {

FileStream::~FileStream() {
    // A stream dropped without close never replaces a file.
    if (open_) file_.close();
}

void FileStream::open(const std::string& path, Direction direction, TransferMode mode) {
    direction_ = direction;
    mode_ = mode;
    failed_ = false;
    length_ = position_ = 0;
    atEnd_ = false;
    bool ok =
        direction == Direction::Reading ? file_.openForReading(path) : file_.openForReplacing(path);
    open_ = ok;
    failed_ = !ok;
}

bool FileStream::fill() {
    if (atEnd_) return false;
    long got = file_.read(buffer_, sizeof buffer_);
    // Zero and negative results both end the reading, and atEnd_ keeps the file from being asked
    // again until a seek or a new open.
    if (got <= 0) {
        atEnd_ = true;
        return false;
    }
    length_ = static_cast<size_t>(got);
    position_ = 0;
    return true;
}

int FileStream::nextFileByte() {
    if (position_ >= length_ && !fill()) return -1;
    return buffer_[position_++];
}

void FileStream::read(void* field, size_t n) {
    if (failed_ || direction_ != Direction::Reading) return;
    uint8_t* out = static_cast<uint8_t*>(field);
    for (size_t i = 0; i < n; ++i) {
        int b = nextFileByte();
        if (b < 0) {
            failed_ = true;
            return;
        }
        if (mode_ == TransferMode::Text && b == 0x0D) {
            // 0x0D 0x0A is one data byte 0x0A; any other 0x0D is data.
            int after = nextFileByte();
            if (after == 0x0A) {
                b = 0x0A;
            } else if (after >= 0) {
                // Gives the byte after a lone 0x0D back for the next round. This holds across a
                // refill too, since nextFileByte leaves position_ at 1 or more.
                --position_;
            }
        }
        out[i] = static_cast<uint8_t>(b);
    }
}

size_t FileStream::readUpTo(void* field, size_t n) {
    if (failed_ || direction_ != Direction::Reading || mode_ != TransferMode::Raw) return 0;
    uint8_t* out = static_cast<uint8_t*>(field);
    size_t got = 0;
    // The count is tested first, so no byte beyond the nth is consumed.
    for (int b; got < n && (b = nextFileByte()) >= 0; ++got) out[got] = static_cast<uint8_t>(b);
    return got;
}

void FileStream::write(const void* field, size_t n) {
    const uint8_t* in = static_cast<const uint8_t*>(field);
    for (size_t i = 0; i < n; ++i) putByte(in[i]);
}

void FileStream::putByte(uint8_t b) {
    if (failed_ || direction_ != Direction::Writing) return;
    if (mode_ == TransferMode::Text && b == 0x0A) {
        if (length_ >= sizeof buffer_) flushBuffer();
        buffer_[length_++] = 0x0D;
    }
    // Room is checked again for the second byte of a pair: with 4095 bytes pending, 0x0D fills the
    // buffer, which must go out before 0x0A is added.
    if (length_ >= sizeof buffer_) flushBuffer();
    buffer_[length_++] = b;
}

void FileStream::flushBuffer() {
    if (length_ > 0 && !failed_ && !file_.write(buffer_, length_)) failed_ = true;
    // Emptied even after a failure, so that putByte has room and cannot index past the buffer.
    length_ = 0;
}

void FileStream::seek(uint64_t position) {
    if (failed_) return;
    if (direction_ == Direction::Writing) {
        // Pending bytes belong at the old position, so they go out before the move.
        flushBuffer();
        if (!failed_ && !file_.seek(position)) failed_ = true;
        return;
    }
    if (!file_.seek(position)) {
        failed_ = true;
        return;
    }
    // What is buffered came from the old position; dropping it forces a fill at the new one.
    length_ = position_ = 0;
    atEnd_ = false;
}

void FileStream::close() {
    if (!open_) return;
    open_ = false;
    if (direction_ == Direction::Writing) {
        flushBuffer();
        if (failed_) {
            file_.close();
        } else if (!file_.commit()) {
            failed_ = true;
        }
        return;
    }
    file_.close();
}

bool fileExists(const std::string& path) {
    HostFile file;
    return file.openForReading(path);
}

}  // namespace kv
