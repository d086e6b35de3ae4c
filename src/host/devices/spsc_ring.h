#pragma once
#include <array>
#include <atomic>
#include <cstddef>

namespace kv {

// A fixed ring between exactly one producer thread and one consumer thread, without locks or
// allocation, so that the audio server's real-time thread can use it. N is a power of two.
template <typename T, size_t N>
class SpscRing {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the size is a power of two");

  public:
    /// Producer: appends a value; false when the ring is full and the value was not taken.
    bool push(const T& value) {
        size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == N) return false;
        slots_[tail & (N - 1)] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    /// Producer: appends all the values or, when they do not all fit, none (false).
    bool pushAll(const T* values, size_t count) {
        size_t tail = tail_.load(std::memory_order_relaxed);
        if (N - (tail - head_.load(std::memory_order_acquire)) < count) return false;
        for (size_t i = 0; i < count; ++i) slots_[(tail + i) & (N - 1)] = values[i];
        tail_.store(tail + count, std::memory_order_release);
        return true;
    }
    /// Producer: appends a header and a body together or, when they do not both fit, neither.
    bool pushAll(const T* head, size_t headCount, const T* body, size_t bodyCount) {
        size_t tail = tail_.load(std::memory_order_relaxed);
        if (N - (tail - head_.load(std::memory_order_acquire)) < headCount + bodyCount)
            return false;
        for (size_t i = 0; i < headCount; ++i) slots_[(tail + i) & (N - 1)] = head[i];
        for (size_t i = 0; i < bodyCount; ++i) slots_[(tail + headCount + i) & (N - 1)] = body[i];
        tail_.store(tail + headCount + bodyCount, std::memory_order_release);
        return true;
    }
    /// Consumer: the oldest value, left in the ring; null when it is empty.
    const T* front() const {
        size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &slots_[head & (N - 1)];
    }
    /// Consumer: the value `index` places after the oldest, left in the ring; null when the
    /// ring holds no more than `index` values.
    const T* peek(size_t index) const {
        size_t head = head_.load(std::memory_order_relaxed);
        if (tail_.load(std::memory_order_acquire) - head <= index) return nullptr;
        return &slots_[(head + index) & (N - 1)];
    }
    /// Consumer: drops the oldest value; only after `front` gave one.
    void pop() {
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    /// Consumer: drops the oldest values; only after `peek` gave the last of them.
    void pop(size_t count) {
        head_.store(head_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }
    /// Either side, with neither running: empties the ring.
    void clear() {
        head_.store(0);
        tail_.store(0);
    }

  private:
    std::array<T, N> slots_{};
    std::atomic<size_t> head_{0};  // next to read; written by the consumer only
    std::atomic<size_t> tail_{0};  // next to write; written by the producer only
};

}  // namespace kv
