#pragma once
#include <string>

namespace kv {

// Files the program writes before they are complete (a replacement beside its target, a scratch
// copy for standard output) are listed while they exist, so that a signal that stops a command
// can remove them. Used from the program's one flow of control; the list is read by the handler.

/// Lists a file to remove should a signal stop the command; false when the list is full.
bool rememberScratchFile(const std::string& path);
/// Takes a file off the list once it is renamed into place or removed.
void forgetScratchFile(const std::string& path);

// While one lives, every catchable signal whose default action ends the program (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, ...) removes the listed
// files, writes "<head>SIGNAME<tail>" to standard error and then takes its default action, so
// the exit status is the signal's. The handler makes async-signal-safe calls only, on text
// prepared here. One at a time.
class StopOnSignal {
  public:
    /// head: "kolvane render: the render was stopped by "; tail: "; out.wav is as it was".
    StopOnSignal(const std::string& head, const std::string& tail);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

  private:
    bool installed_ = false;  // false for a second one while the first lives
};

}  // namespace kv
