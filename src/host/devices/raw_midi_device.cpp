#include "host/devices/raw_midi_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace kv {

namespace {
constexpr int kReadChunk = 256;
constexpr int kReadsPerService = 16;  // then the other sources get their turn

// A Unix socket cannot be opened like a file; it is connected to.
int connectSocket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}
}  // namespace

RawMidiDevice::RawMidiDevice(std::string path, Clock& clock)
    : path_(std::move(path)), clock_(clock) {
    owed_.reserve(MidiMessageFramer::kDefaultMaxLength);
}

RawMidiDevice::RawMidiDevice(std::string path) : RawMidiDevice(std::move(path), ownClock_) {}

RawMidiDevice::~RawMidiDevice() {
    close();
}

bool RawMidiDevice::open(std::string& error) {
    close();
    if (path_.empty()) {
        error = "no path given (raw:PATH)";
        return false;
    }
    struct stat info {};
    const bool known = ::stat(path_.c_str(), &info) == 0;
    socket_ = known && S_ISSOCK(info.st_mode);
    // Opened for both directions, a FIFO never waits for a reader and never raises SIGPIPE;
    // but what it gives back is what was written into it, so it is not read.
    outputOnly_ = known && S_ISFIFO(info.st_mode);
    fd_ = socket_ ? connectSocket(path_)
                  : ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::isatty(fd_)) {
        // Without raw mode the line discipline echoes, buffers lines and turns 0x0A into 0x0D 0x0A.
        termios attributes{};
        if (::tcgetattr(fd_, &attributes) == 0) {
            savedTermios_ = attributes;
            ::cfmakeraw(&attributes);
            attributes.c_cc[VMIN] = 1;
            attributes.c_cc[VTIME] = 0;
            if (::tcsetattr(fd_, TCSANOW, &attributes) != 0) {
                error = std::string("cannot put the terminal in raw mode: ") + std::strerror(errno);
                close();
                return false;
            }
        }
    }
    gone_ = stalled_ = heldUp_ = deviceFull_ = false;
    wireFreeAt_ = 0;
    pendingCount_ = 0;
    pendingEnds_ = 0;
    writtenBetween_ = true;
    owed_.clear();
    owedOpen_ = false;
    input_.reset();
    return true;
}

void RawMidiDevice::close() {
    if (fd_ < 0) return;
    if (!gone_) {
        // What is still owed or collected goes out if the device takes it now.
        bool wouldBlock = false;
        if (stalled_)
            payOwed();
        else
            writeSome(pending_, pendingCount_, wouldBlock);
    }
    pendingCount_ = 0;
    pendingEnds_ = 0;
    owed_.clear();
    if (savedTermios_ && !gone_) ::tcsetattr(fd_, TCSANOW, &*savedTermios_);
    savedTermios_.reset();
    ::close(fd_);
    fd_ = -1;
}

void RawMidiDevice::goAway() {
    gone_ = true;
    stalled_ = heldUp_ = false;
    pendingCount_ = 0;
    pendingEnds_ = 0;
    owed_.clear();
}

size_t RawMidiDevice::writeSome(const uint8_t* bytes, size_t count, bool& wouldBlock) {
    wouldBlock = false;
    size_t done = 0;
    while (done < count) {
        ssize_t written = socket_ ? ::send(fd_, bytes + done, count - done, MSG_NOSIGNAL)
                                  : ::write(fd_, bytes + done, count - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wouldBlock = true;
            break;
        }
        goAway();  // EIO, EPIPE, ECONNRESET...: the other end is gone
        break;
    }
    return done;
}

size_t RawMidiDevice::cableRoom(Nanos now) const {
    if (wireFreeAt_ <= now) return kCableAhead;
    const auto ahead = static_cast<size_t>((wireFreeAt_ - now + kWireByteTime - 1) / kWireByteTime);
    return ahead >= kCableAhead ? 0 : kCableAhead - ahead;
}

bool RawMidiDevice::send(const MidiMessage& message, std::optional<Nanos> due) {
    if (fd_ < 0 || gone_) return false;
    const std::span<const uint8_t> wire = message.wire();
    if (wire.empty()) return true;
    if (stalled_) {
        // After a stall the stream starts again only at a message with its status, once the
        // device has taken the rest of the message the stall cut.
        if (wire[0] < 0x80 || wire[0] >= 0xF8 || !payOwed()) return false;
        stalled_ = deviceFull_ = false;
    }
    // A message that comes while the cable has carried everything is on time again.
    if (pendingCount_ == 0 && cableRoom(clock_.now()) == kCableAhead) heldUp_ = false;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (pendingCount_ == kOutputBuffer) {
            waitForRoom();
            if (gone_) return false;
            if (stalled_) {
                if (i == 0) return send(message, due);
                // The stall cut this message on the wire: its rest is owed. Else it is dropped.
                if (!owedOpen_) return false;
                owed_.insert(owed_.end(), wire.begin() + static_cast<long>(i), wire.end());
                owedOpen_ = false;
                return true;
            }
        }
        pending_[pendingCount_++] = wire[i];
    }
    pendingEnds_ |= uint64_t{1} << (pendingCount_ - 1);
    return true;
}

bool RawMidiDevice::sendAtOnce(std::span<const MidiMessage> messages, std::optional<Nanos>) {
    if (fd_ < 0 || gone_ || stalled_) return false;
    // Collected past the count first, which moves only when all of them fit; counted in
    // locals, since a store to the byte buffer may alias any member.
    size_t count = pendingCount_;
    uint64_t ends = pendingEnds_;
    for (const MidiMessage& message : messages) {
        const std::span<const uint8_t> wire = message.wire();
        if (wire.size() > kOutputBuffer - count) return false;
        if (wire.empty()) continue;
        for (uint8_t byte : wire) pending_[count++] = byte;
        ends |= uint64_t{1} << (count - 1);
    }
    // What `send` does for the first message when none of them has to wait for room.
    if (pendingCount_ == 0 && count > 0 && cableRoom(clock_.now()) == kCableAhead) heldUp_ = false;
    pendingCount_ = count;
    pendingEnds_ = ends;
    return true;
}

void RawMidiDevice::flush() {
    if (fd_ < 0 || gone_ || stalled_ || pendingCount_ == 0) return;
    const Nanos now = clock_.now();
    lastTry_ = now;
    const size_t room = std::min(pendingCount_, cableRoom(now));
    if (room == 0) return;
    bool wouldBlock = false;
    const size_t done = writeSome(pending_, room, wouldBlock);
    if (gone_) return;
    if (done > 0) {
        wireFreeAt_ = std::max(wireFreeAt_, now) + static_cast<Nanos>(done) * kWireByteTime;
        writtenBetween_ = (pendingEnds_ >> (done - 1)) & 1;
        pendingEnds_ = done < 64 ? pendingEnds_ >> done : 0;
        std::memmove(pending_, pending_ + done, pendingCount_ - done);
        pendingCount_ -= done;
        deviceFull_ = false;
    }
    if (wouldBlock && !deviceFull_) {
        deviceFull_ = true;
        refusedSince_ = now;
    }
    if (deviceFull_ && now - refusedSince_ >= kStallTime) stall();
}

void RawMidiDevice::waitForRoom() {
    // The sender is faster than the cable: it waits, as the original waited for its interface.
    heldUp_ = true;
    bool saidWritable = false;
    while (pendingCount_ == kOutputBuffer && !gone_ && !stalled_) {
        const size_t before = pendingCount_;
        flush();
        if (pendingCount_ < kOutputBuffer || gone_ || stalled_) return;
        const Nanos now = clock_.now();
        // A full device is watched until it says it takes bytes (once it said so to no avail,
        // a moment passes first), for at most the stall time; else the cable has room for a
        // few bytes at a time the wire's rate tells.
        Nanos deadline = wireFreeAt_ - static_cast<Nanos>(kCableAhead - 16) * kWireByteTime;
        short events = 0;
        if (deviceFull_) {
            deadline = refusedSince_ + kStallTime;
            if (saidWritable && pendingCount_ == before)
                deadline = std::min(deadline, now + kMillisecond);
            else
                events = POLLOUT;
        }
        pollfd fd{fd_, events, 0};
        const int ready = clock_.waitForEvents(&fd, 1, std::max(deadline, now));
        if (ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLOUT))
            return goAway();
        saidWritable = ready > 0 && (fd.revents & POLLOUT);
    }
}

void RawMidiDevice::stall() {
    stalled_ = true;
    heldUp_ = false;
    // The message the last write cut is owed; the rest is dropped whole. When none of its end
    // is collected yet, the sender is still giving it.
    owed_.clear();
    owedOpen_ = false;
    if (!writtenBetween_) {
        const size_t end = pendingEnds_ ? std::countr_zero(pendingEnds_) + 1u : pendingCount_;
        owed_.assign(pending_, pending_ + end);
        owedOpen_ = pendingEnds_ == 0;
    }
    pendingCount_ = 0;
    pendingEnds_ = 0;
}

bool RawMidiDevice::payOwed() {
    if (owedOpen_) return false;  // the sender has not finished that message yet
    if (!owed_.empty()) {
        bool wouldBlock = false;
        const size_t done = writeSome(owed_.data(), owed_.size(), wouldBlock);
        if (gone_) return false;
        owed_.erase(owed_.begin(), owed_.begin() + static_cast<long>(done));
        const Nanos now = clock_.now();
        wireFreeAt_ = std::max(wireFreeAt_, now) + static_cast<Nanos>(done) * kWireByteTime;
    }
    if (owed_.empty()) writtenBetween_ = true;
    return owed_.empty();
}

std::optional<Nanos> RawMidiDevice::wakeTime() const {
    if (gone_ || stalled_ || pendingCount_ == 0) return std::nullopt;
    // A full device is tried again a little later (until it stalls); else the collected bytes
    // go as soon as the cable has room for them, or for a few of them.
    if (deviceFull_) return lastTry_ + 4 * kMillisecond;
    const size_t wanted = std::min<size_t>(pendingCount_, 16);
    return wireFreeAt_ - static_cast<Nanos>(kCableAhead - wanted) * kWireByteTime;
}

void RawMidiDevice::service(Nanos, bool readable, bool hungUp) {
    if (fd_ < 0 || gone_) return;
    flush();
    if (!outputOnly_ && (readable || hungUp)) readInput(hungUp);
}

void RawMidiDevice::readInput(bool hungUp) {
    uint8_t buffer[kReadChunk];
    for (int i = 0; i < kReadsPerService && !gone_; ++i) {
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            for (ssize_t k = 0; k < got; ++k)
                if (input_.feed(buffer[k]) != MidiMessageFramer::Result::Pending)
                    deliver(input_.message());
            if (got < static_cast<ssize_t>(sizeof buffer)) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Hung up with nothing left to read: nothing will come again.
            if (hungUp) goAway();
            return;
        }
        goAway();  // end of file, EIO
        return;
    }
}

}  // namespace kv
