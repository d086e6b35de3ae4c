#pragma once

namespace kv {

// What the host granted for timely wake-ups.
struct TimingPriority {
    bool exactTimers = false;  // wake-ups come at their deadline, not up to 50 us after it
    bool realTime = false;     // the process runs before every ordinary one when it wakes
};

/// Asks for wake-ups at the exact deadline (a timer slack of 1 ns) and, where the user may have
/// it, the lowest real-time priority, so a step leaves on time on a busy machine; without the
/// permission the process keeps its ordinary scheduling. The program never spins, so the
/// priority costs others nothing while it waits.
TimingPriority raiseTimingPriority();

}  // namespace kv
