#include "host/raw_midi_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
    : path_(std::move(path)), clock_(clock) {}

RawMidiDevice::RawMidiDevice(std::string path) : path_(std::move(path)), clock_(ownClock_) {}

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
    socket_ = ::stat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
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
    gone_ = false;
    stalled_ = false;
    return true;
}

void RawMidiDevice::close() {
    if (fd_ < 0) return;
    if (!gone_ && !stalled_) {
        // What is still collected goes out if the device takes it now.
        bool wouldBlock = false;
        writeSome(pending_, pendingCount_, wouldBlock);
    }
    pendingCount_ = 0;
    if (savedTermios_ && !gone_) ::tcsetattr(fd_, TCSANOW, &*savedTermios_);
    savedTermios_.reset();
    ::close(fd_);
    fd_ = -1;
}

void RawMidiDevice::goAway() {
    gone_ = true;
    stalled_ = false;
    pendingCount_ = 0;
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

bool RawMidiDevice::sendByte(uint8_t byte) {
    if (fd_ < 0 || gone_) return false;
    if (stalled_) {
        // Dropped without waiting, unless the device takes bytes again.
        bool wouldBlock = false;
        if (writeSome(&byte, 1, wouldBlock) != 1) return false;
        stalled_ = false;
        return true;
    }
    if (pendingCount_ == 0) pendingSince_ = clock_.now();
    pending_[pendingCount_++] = byte;
    if (pendingCount_ == kOutputBuffer) flush();
    return true;
}

void RawMidiDevice::flush() {
    if (fd_ < 0 || gone_ || pendingCount_ == 0) return;
    bool wouldBlock = false;
    size_t done = writeSome(pending_, pendingCount_, wouldBlock);
    // A full device gets a short time to take the rest, as the original polled its status.
    Nanos deadline = clock_.now() + kStallTime;
    while (wouldBlock && done < pendingCount_ && clock_.now() < deadline) {
        pollfd fd{fd_, POLLOUT, 0};
        int ready = clock_.waitForEvents(&fd, 1, deadline);
        if (ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLOUT)) {
            goAway();
            return;
        }
        if (ready > 0) done += writeSome(pending_ + done, pendingCount_ - done, wouldBlock);
        if (gone_) return;
    }
    if (done < pendingCount_) stalled_ = true;  // the rest is dropped
    pendingCount_ = 0;
}

std::optional<Nanos> RawMidiDevice::wakeTime() const {
    // Collected output wants the next turn of the event wait: its time has come already.
    if (pendingCount_ > 0 && !gone_) return pendingSince_;
    return std::nullopt;
}

void RawMidiDevice::service(Nanos, bool readable, bool hungUp) {
    if (fd_ < 0 || gone_) return;
    flush();
    if (readable || hungUp) readInput(hungUp);
}

void RawMidiDevice::readInput(bool hungUp) {
    uint8_t buffer[kReadChunk];
    for (int i = 0; i < kReadsPerService && !gone_; ++i) {
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            for (ssize_t k = 0; k < got; ++k) deliver(buffer[k]);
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
