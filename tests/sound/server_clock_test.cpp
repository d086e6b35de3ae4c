#include "host/jack/server_clock.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The server's clock 1 s behind the host's, read with windows of the given widths.
constexpr Nanos kHost = 10 * kSecond;
constexpr uint64_t kServerMicros = 9'000'000;

TEST(ServerClock, TheTightestReadingOfTheLastSecondIsTrusted) {
    ServerClock clock;
    clock.take(kHost, kServerMicros, kHost + 40'000);  // preempted: 40 us between the reads
    EXPECT_EQ(clock.hostMinusServer(), kSecond + 20'000 - 500);
    clock.take(kHost + 100'000, kServerMicros + 100, kHost + 102'000);  // tighter: taken
    EXPECT_EQ(clock.hostMinusServer(), kSecond + 1'000 - 500);
    clock.take(kHost + 200'000, kServerMicros + 150, kHost + 230'000);  // wider: ignored
    EXPECT_EQ(clock.hostMinusServer(), kSecond + 1'000 - 500);
    // A second on, any reading gives way to the next one, so a slow drift is followed.
    clock.take(kHost + 1'200'000'000, kServerMicros + 1'200'000, kHost + 1'200'030'000);
    EXPECT_EQ(clock.hostMinusServer(), kSecond + 15'000 - 500);
}

// A step's messages are sent one after another with the step's moment. A tighter reading taken
// between two of them must not move the rest: the step would be split over two frames (here the
// two readings are 19 us apart, nearly a frame at 48 kHz) and its messages put out of order.
TEST(ServerClock, TheMessagesOfOneMomentKeepOneServerTimeThroughANewReading) {
    ServerClock clock;
    clock.take(kHost, kServerMicros, kHost + 40'000);
    const Nanos step = kHost + 5 * kMillisecond;
    const uint64_t first = clock.toServer(step);
    EXPECT_EQ(first, (step - (kSecond + 19'500)) / 1000);
    clock.take(kHost + 1'000'000, kServerMicros + 1'000, kHost + 1'002'000);
    EXPECT_EQ(clock.toServer(step), first);
    // The next moment is converted with the new reading.
    const Nanos next = step + 31'250'000;
    EXPECT_EQ(clock.toServer(next), static_cast<uint64_t>((next - (kSecond + 500)) / 1000));
    EXPECT_EQ(clock.toServer(0), 0u);  // before the server's start
}

}  // namespace
}  // namespace kv
