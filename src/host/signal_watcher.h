#pragma once
#include <functional>

#include "host/event_source.h"

namespace kv {

// Turns the signals that end the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and the resize signal
// (SIGWINCH) into wake-ups of the event wait. The handler only writes the signal's number into a
// pipe; the work is done when the wait services the pipe, in the program's one flow of control.
// A resize is also counted as it arrives, so the terminal reads its size only after one. One
// watcher at a time; it must exist before the terminal opens, so that curses leaves these signals
// to it.
class SignalWatcher : public EventSource {
  public:
    SignalWatcher();
    ~SignalWatcher() override;
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    /// False when the pipe could not be made; no handler is installed then.
    bool ok() const { return readFd_ >= 0; }
    /// What SIGINT, SIGTERM, SIGHUP and SIGQUIT do, with the signal's number. Without a handler
    /// the restore steps run and the signal takes its default action.
    void setTerminationHandler(std::function<void(int)> handler) {
        onTermination_ = std::move(handler);
    }
    /// What SIGWINCH does besides waking the wait.
    void setResizeHandler(std::function<void()> handler) { onResize_ = std::move(handler); }

    int pollFd() const override { return readFd_; }
    void service(Nanos now, bool readable, bool hungUp) override;

  private:
    int readFd_ = -1;
    std::function<void(int)> onTermination_;
    std::function<void()> onResize_;
};

/// How many resize signals (SIGWINCH) a watcher has counted, or -1 while none watches them; a
/// size read after the count was taken holds until the count changes.
long resizeSignalCount();

}  // namespace kv
