#pragma once
#include <string>

namespace kv {

// The sound libraries (the synthesizer, JACK) report through handlers of the program's own,
// never on the terminal, which the screen owns. Errors are kept so that a device that fails to
// open can say why. (The ALSA device silences ALSA's own messages and says why it failed.)

/// Routes the synthesizer's and GLib's messages (in the synthesizer's module); safe to call again.
void routeSynthLogs();
/// Routes JACK's messages (in the JACK module); safe to call again.
void routeJackLogs();
/// Keeps a library's error message for `takeLibraryError`.
void keepLibraryError(const char* text);
/// The most recent error a library reported, and forgets it; empty when there was none.
std::string takeLibraryError();
/// The same as the end of a message: ": " and the error, or nothing when there was none.
std::string becauseOfLibrary();
/// Forgets any error reported so far (before an attempt whose failure is to be explained).
void clearLibraryError();

}  // namespace kv
