#include "host/event_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace kv {
namespace {

// The manual clock with the real clock's reuse of a poll's answer, counting the polls.
class ReusingClock : public ManualClock {
  public:
    int waitForEvents(pollfd* fds, int count, std::optional<Nanos> deadline) override {
        ++polls;
        return ManualClock::waitForEvents(fds, count, deadline);
    }
    int waitForReady(int epollFd, bool watching, epoll_event* ready, int max,
                     std::optional<Nanos> deadline) override {
        ++polls;
        return ManualClock::waitForReady(epollFd, watching, ready, max, deadline);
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

// The descriptors stay watched from one wait to the next; a source that opens another under
// the same number is heard again when it showed none to a wait in between, or was taken out
// and added again.
TEST(EventWait, ADescriptorOpenedAgainUnderItsNumberIsWatchedAgain) {
    constexpr int kNumber = 200;  // each socket is moved there: the same number every time
    ManualClock clock;
    EventWait events(clock);
    Source source;
    auto pair = std::make_unique<SocketPair>();
    source.fd = dup2(pair->fds[0], kNumber);
    ASSERT_EQ(source.fd, kNumber);
    events.addSource(&source);
    ASSERT_EQ(write(pair->fds[1], "x", 1), 1);
    EXPECT_EQ(events.wait(clock.now() + 10), WakeReason::Serviced);
    EXPECT_EQ(source.readable, 1);

    struct Case {
        const char* what;
        bool showsNone, addedAgain;
    };
    for (const Case& c : {Case{"shows none for a wait", true, false},
                          Case{"taken out and added again", false, true}}) {
        SCOPED_TRACE(c.what);
        if (c.addedAgain) events.removeSource(&source);
        close(kNumber);
        pair.reset();
        if (c.showsNone) {
            source.fd = -1;
            events.wait(clock.now() + 10);
        }
        pair = std::make_unique<SocketPair>();
        source.fd = dup2(pair->fds[0], kNumber);
        ASSERT_EQ(source.fd, kNumber);
        if (c.addedAgain) events.addSource(&source);
        const int before = source.readable;
        ASSERT_EQ(write(pair->fds[1], "y", 1), 1);
        EXPECT_EQ(events.wait(clock.now() + 10), WakeReason::Serviced);
        EXPECT_EQ(source.readable, before + 1);
    }
    close(kNumber);
}

// What poll says of descriptors epoll does not take: a regular file is always ready, and a
// descriptor that is not open is hung up.
TEST(EventWait, DescriptorsEpollRefusesAreAnsweredAsPollAnswersThem) {
    ManualClock clock;
    EventWait events(clock);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    struct HangUpSource : Source {
        int hungUp = 0;
        void service(Nanos at, bool isReadable, bool isHungUp) override {
            if (isHungUp) ++hungUp;
            Source::service(at, isReadable, isHungUp);
        }
    } regular, closed;
    regular.fd = fileno(file);
    events.addSource(&regular);
    EXPECT_EQ(events.wait(std::nullopt), WakeReason::Serviced);
    EXPECT_EQ(events.wait(std::nullopt), WakeReason::Serviced);
    EXPECT_EQ(regular.serviced, 2);
    EXPECT_EQ(regular.readable, 2);
    EXPECT_EQ(clock.now(), 0);  // it never waited

    events.removeSource(&regular);
    closed.fd = fcntl(fileno(file), F_DUPFD, 100);
    ASSERT_EQ(close(closed.fd), 0);  // a number no longer open
    events.addSource(&closed);
    EXPECT_EQ(events.wait(std::nullopt), WakeReason::Serviced);
    EXPECT_EQ(closed.hungUp, 1);
    std::fclose(file);
}

}  // namespace
}  // namespace kv
