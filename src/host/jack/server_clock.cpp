#include "host/jack/server_clock.h"

namespace kv {

void ServerClock::take(Nanos before, uint64_t serverMicros, Nanos after) {
    const Nanos window = after - before;
    if (read_ && window >= window_ && after - readAt_ <= kSecond) return;
    read_ = true;
    window_ = window;
    readAt_ = after;
    // Microseconds are truncated: the mean moment of the microsecond read is half in.
    offset_ = before + window / 2 - static_cast<int64_t>(serverMicros) * 1000 - 500;
}

uint64_t ServerClock::toServer(Nanos host) {
    if (converted_ && host == lastHost_) return lastServer_;
    const int64_t server = (host - offset_) / 1000;
    converted_ = true;
    lastHost_ = host;
    lastServer_ = server > 0 ? static_cast<uint64_t>(server) : 0;
    return lastServer_;
}

}  // namespace kv
