#include "midi/feedback_guard.h"

namespace kv {

FeedbackGuard::FeedbackGuard() = default;

FeedbackGuard::Fingerprint FeedbackGuard::fingerprint(std::span<const uint8_t> message) {
    // A channel message, nearly every message sent: the loop below without its questions.
    Fingerprint print;
    if (message.size() == 3) {
        fillOfThree(print, message[0], message[1], message[2]);
        return print;
    }
    print.size = static_cast<uint32_t>(message.size());
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < message.size(); ++i) {
        const uint8_t byte = message[i];
        if (i < print.start.size()) print.start[i] = byte;
        hash = (hash ^ byte) * 16777619u;
    }
    print.hash = hash;
    return print;
}

void FeedbackGuard::reset() {
    oldest_ = count_ = 0;
    statusOwed_ = false;
}

void FeedbackGuard::noteSent(const MidiMessage& message, Nanos now) {
    if (message.whole()) remember(message.bytes, now);
}

void FeedbackGuard::noteSent(std::span<const MidiMessage> messages, Nanos now) {
    // `remember` of each channel message without the calls, the ring's ends in locals: a store
    // to a fingerprint's bytes may alias any member.
    size_t oldest = oldest_, count = count_;
    for (const MidiMessage& message : messages) {
        if (!message.whole()) continue;
        if (message.bytes.size() != 3) {
            oldest_ = oldest;
            count_ = count;
            remember(message.bytes, now);
            oldest = oldest_;
            count = count_;
            continue;
        }
        if (count == kRemembered) {
            oldest = (oldest + 1) % kRemembered;
            --count;
        }
        // Written in place: built aside and copied, it costs a third more.
        Fingerprint& print = remembered_[(oldest + count) % kRemembered];
        fillOfThree(print, message.bytes[0], message.bytes[1], message.bytes[2]);
        print.sentAt = now;
        ++count;
    }
    oldest_ = oldest;
    count_ = count;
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

void FeedbackGuard::pass(const MidiMessage& message) {
    if (sink_) sink_(message);
}

void FeedbackGuard::receive(const MidiMessage& message, Nanos now) {
    if (!message.whole()) {
        pass(message);  // what is no message goes on as it came
        return;
    }
    if (cameBack(message.bytes, now)) {
        ++dropped_;
        if (!message.isRealTime()) statusOwed_ = true;
        return;
    }
    if (!message.isChannel()) {
        pass(message);
        return;
    }
    // Under running status the status is left off only when the receiver knows it.
    pass({message.bytes, message.runningStatus && !statusOwed_});
    statusOwed_ = false;
}

}  // namespace kv
