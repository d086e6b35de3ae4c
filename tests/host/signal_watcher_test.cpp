#include "host/signal_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "host/event_wait.h"

namespace kv {
namespace {

// The terminal reads its size again only when this count moves: it must move at each resize,
// before the wait has serviced anything, and never come back to a value once seen.
TEST(SignalWatcher, CountsResizesAsTheyArriveAndNeverRepeatsACount) {
    EXPECT_EQ(resizeSignalCount(), -1);  // nobody counts: the size must be read every time
    long first = 0;
    {
        SignalWatcher watcher;
        ASSERT_TRUE(watcher.ok());
        int resizes = 0;
        watcher.setResizeHandler([&resizes] { ++resizes; });
        first = resizeSignalCount();
        ASSERT_GE(first, 0);
        raise(SIGWINCH);
        EXPECT_EQ(resizeSignalCount(), first + 1);
        raise(SIGWINCH);
        EXPECT_EQ(resizeSignalCount(), first + 2);

        ManualClock clock;
        EventWait events(clock);
        events.addSource(&watcher);
        EXPECT_EQ(events.wait(std::nullopt), WakeReason::Serviced);
        EXPECT_EQ(resizes, 2);
        EXPECT_EQ(resizeSignalCount(), first + 2);  // servicing does not count them again
    }
    EXPECT_EQ(resizeSignalCount(), -1);
    SignalWatcher next;  // a resize between the two watchers went uncounted
    EXPECT_GT(resizeSignalCount(), first + 2);
}

}  // namespace
}  // namespace kv
