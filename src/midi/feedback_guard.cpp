#include "midi/feedback_guard.h"

namespace kv {

namespace {
bool isChannelStatus(uint8_t byte) {
    return byte >= 0x80 && byte < 0xF0;
}
}  // namespace

FeedbackGuard::FeedbackGuard() = default;

FeedbackGuard::Fingerprint FeedbackGuard::fingerprint(std::span<const uint8_t> message) {
    Fingerprint print;
    print.size = static_cast<uint32_t>(message.size());
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < message.size(); ++i) {
        uint8_t byte = message[i];
        if (i == 0 && message.size() == 3 && (byte & 0xF0) == 0x90 && message[2] == 0)
            byte = static_cast<uint8_t>(0x80 | (byte & 0x0F));
        if (i < print.start.size()) print.start[i] = byte;
        hash = (hash ^ byte) * 16777619u;
    }
    print.hash = hash;
    return print;
}

void FeedbackGuard::reset() {
    sent_.reset();
    received_.reset();
    oldest_ = count_ = 0;
    statusOwed_ = false;
}

void FeedbackGuard::noteSent(uint8_t byte, Nanos now) {
    switch (sent_.feed(byte)) {
        case MidiMessageFramer::Result::Message:
        case MidiMessageFramer::Result::RealTime:
            remember(sent_.message(), now);
            break;
        default:
            break;
    }
}

void FeedbackGuard::remember(std::span<const uint8_t> message, Nanos now) {
    if (count_ == kRemembered) {
        oldest_ = (oldest_ + 1) % kRemembered;
        --count_;
    }
    Fingerprint print = fingerprint(message);
    print.sentAt = now;
    remembered_[(oldest_ + count_) % kRemembered] = print;
    ++count_;
}

bool FeedbackGuard::cameBack(std::span<const uint8_t> message, Nanos now) {
    while (count_ > 0 && remembered_[oldest_].sentAt + window_ < now) {
        oldest_ = (oldest_ + 1) % kRemembered;
        --count_;
    }
    if (count_ == 0 || !(remembered_[oldest_] == fingerprint(message))) return false;
    oldest_ = (oldest_ + 1) % kRemembered;
    --count_;
    return true;
}

void FeedbackGuard::pass(uint8_t byte) {
    if (sink_) sink_(byte);
}

void FeedbackGuard::passMessage(std::span<const uint8_t> message, bool statusArrived) {
    const bool channel = isChannelStatus(message[0]);
    // Under running status the status is passed only when the receiver may not know it.
    size_t first = (channel && !statusArrived && !statusOwed_) ? 1 : 0;
    if (channel) statusOwed_ = false;
    for (size_t i = first; i < message.size(); ++i) pass(message[i]);
}

void FeedbackGuard::receive(uint8_t byte, Nanos now) {
    using Result = MidiMessageFramer::Result;
    switch (received_.feed(byte)) {
        case Result::Pending:
            return;  // held until whole: only then is it known whose it is
        case Result::Stray:
            pass(byte);
            return;
        case Result::TooLong:
            // Too long to hold: what came of it goes on, and the rest follows as it comes.
            for (uint8_t b : received_.message()) pass(b);
            return;
        case Result::RealTime:
            if (cameBack(received_.message(), now)) {
                ++dropped_;
                return;
            }
            pass(byte);
            return;
        case Result::Message:
            if (cameBack(received_.message(), now)) {
                ++dropped_;
                statusOwed_ = true;
                return;
            }
            passMessage(received_.message(), received_.statusArrived());
            return;
    }
}

}  // namespace kv
