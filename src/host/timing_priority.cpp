#include "host/timing_priority.h"

#include <sched.h>
#include <sys/prctl.h>

namespace kv {

TimingPriority raiseTimingPriority() {
    TimingPriority granted;
    granted.exactTimers = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    sched_param priority{};
    // The lowest real-time level: above ordinary processes, below audio servers and the kernel's
    // own real-time threads. Children start with ordinary scheduling again.
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    granted.realTime = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority) == 0;
    return granted;
}

}  // namespace kv
