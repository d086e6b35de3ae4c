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
    held_ = false;
    heldCount_ = 0;
    return true;
}

void RawMidiDevice::close() {
    if (fd_ < 0) return;
    flushHeld();
    held_ = false;
    if (savedTermios_ && !gone_) ::tcsetattr(fd_, TCSANOW, &*savedTermios_);
    savedTermios_.reset();
    ::close(fd_);
    fd_ = -1;
}

void RawMidiDevice::goAway() {
    gone_ = true;
    stalled_ = false;
}

bool RawMidiDevice::writeOnce(const uint8_t* bytes, size_t& count, bool& wouldBlock) {
    // On return count holds how many bytes went out.
    wouldBlock = false;
    for (;;) {
        ssize_t written =
            socket_ ? ::send(fd_, bytes, count, MSG_NOSIGNAL) : ::write(fd_, bytes, count);
        if (written > 0) {
            count = static_cast<size_t>(written);
            return true;
        }
        if (written < 0 && errno == EINTR) continue;
        count = 0;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wouldBlock = true;
            return false;
        }
        goAway();  // EIO, EPIPE, ECONNRESET...: the other end is gone
        return false;
    }
}

bool RawMidiDevice::writeAll(const uint8_t* bytes, size_t count) {
    std::optional<Nanos> deadline;
    while (count > 0) {
        if (fd_ < 0 || gone_) return false;
        size_t written = count;
        bool wouldBlock = false;
        if (writeOnce(bytes, written, wouldBlock)) {
            stalled_ = false;
            deadline.reset();
            bytes += written;
            count -= written;
            continue;
        }
        if (!wouldBlock || stalled_) return false;  // gone, or still stalled: dropped at once
        // Give the device a short time to take the bytes, as the original polled its status.
        if (!deadline) deadline = clock_.now() + kStallTime;
        if (clock_.now() >= *deadline) {
            stalled_ = true;
            return false;
        }
        pollfd fd{fd_, POLLOUT, 0};
        int ready = clock_.waitForEvents(&fd, 1, deadline);
        if (ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLOUT)) {
            goAway();
            return false;
        }
    }
    return true;
}

bool RawMidiDevice::sendByte(uint8_t byte) {
    if (fd_ < 0 || gone_) return false;
    if (!held_) return writeAll(&byte, 1);
    if (heldCount_ == sizeof heldBytes_) flushHeld();
    heldBytes_[heldCount_++] = byte;
    return !gone_;
}

void RawMidiDevice::holdOutput(bool hold) {
    held_ = hold;
    if (!hold) flushHeld();
}

void RawMidiDevice::flushHeld() {
    size_t count = heldCount_;
    heldCount_ = 0;
    if (count > 0) writeAll(heldBytes_, count);
}

void RawMidiDevice::service(Nanos, bool readable, bool hungUp) {
    if (fd_ < 0 || gone_) return;
    if (!readable && !hungUp) return;
    uint8_t buffer[kReadChunk];
    for (int i = 0; i < kReadsPerService; ++i) {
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
