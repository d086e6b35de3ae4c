// A pseudo-terminal as a MIDI cable: the device opens the slave by its path, the test holds the
// master and reads what the device sent or writes what it should receive.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kv {

struct PtyCable {
    using Bytes = std::vector<uint8_t>;

    int master = -1;
    std::string path;  // the slave's; empty when no pseudo-terminal could be had

    PtyCable() {
        int slave = -1;
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        ::close(slave);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyCable() { unplug(); }
    PtyCable(const PtyCable&) = delete;
    PtyCable& operator=(const PtyCable&) = delete;

    /// Closes the test's end: the device's side hangs up.
    void unplug() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    /// Writes bytes for the device to receive.
    void send(const Bytes& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    /// What the device sent: read until `expected` bytes came or none came for `quietMs`.
    Bytes read(size_t expected = std::numeric_limits<size_t>::max(), int quietMs = 100) const {
        Bytes out;
        while (out.size() < expected) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, quietMs) <= 0) break;
            uint8_t buffer[4096];
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
    /// Throws away what the device sent so far.
    void discard() const {
        uint8_t buffer[4096];
        while (::read(master, buffer, sizeof buffer) > 0) {
        }
    }
};

}  // namespace kv
