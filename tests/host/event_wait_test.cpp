#include "host/event_wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {
namespace {

// The manual clock with the real clock's reuse of a poll's answer, counting the polls.
class ReusingClock : public ManualClock {
  public:
    int waitForEvents(pollfd* fds, int count, std::optional<Nanos> deadline) override {
        ++polls;
        return ManualClock::waitForEvents(fds, count, deadline);
    }
    Nanos pollReuseTime() const override { return 200'000; }
    int polls = 0;
};

// A socket end that is read when serviced, and may be due at a time as well.
struct Source : EventSource {
    int fd = -1;
    std::optional<Nanos> due;
    int serviced = 0, readable = 0;
    int pollFd() const override { return fd; }
    std::optional<Nanos> wakeTime() const override { return due; }
    void service(Nanos, bool isReadable, bool) override {
        ++serviced;
        if (!isReadable) return;
        ++readable;
        char byte;
        (void)!read(fd, &byte, 1);
    }
};

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
};

TEST(EventWait, WaitsThatWouldNotBlockReuseThePollJustMadeThenLookAgain) {
    ReusingClock clock;
    EventWait events(clock);
    SocketPair pair;
    Source source;
    source.fd = pair.fds[0];
    events.addSource(&source);

    source.due = Nanos{1000};
    EXPECT_EQ(events.wait(std::nullopt), WakeReason::Serviced);  // blocks: looks
    EXPECT_EQ(clock.polls, 1);

    // A byte comes just after: the non-blocking waits of the same moment service what is due
    // without looking, and do not see it...
    ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
    events.pollNow();
    EXPECT_EQ(events.wait(std::nullopt), WakeReason::Serviced);
    EXPECT_EQ(clock.polls, 1);
    EXPECT_EQ(source.readable, 0);
    EXPECT_EQ(source.serviced, 3);

    // ...until the answer is older than the reuse time, or a wait would block.
    clock.advance(200'000);
    events.pollNow();
    EXPECT_EQ(clock.polls, 2);
    EXPECT_EQ(source.readable, 1);
    ASSERT_EQ(write(pair.fds[1], "y", 1), 1);
    source.due.reset();
    EXPECT_EQ(events.wait(std::nullopt), WakeReason::Serviced);
    EXPECT_EQ(clock.polls, 3);
    EXPECT_EQ(source.readable, 2);
}

TEST(EventWait, TheTestClockLooksAtTheDescriptorsInEveryWait) {
    ManualClock clock;
    EventWait events(clock);
    SocketPair pair;
    Source source;
    source.fd = pair.fds[0];
    source.due = Nanos{0};
    events.addSource(&source);
    events.pollNow();
    ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
    events.pollNow();
    EXPECT_EQ(source.readable, 1);
}

}  // namespace
}  // namespace kv
