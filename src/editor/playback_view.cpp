#include "editor/playback_view.h"

namespace kv {

namespace {

// Watches a transport for as long as it lives, so that an ending which unwinds through a run
// leaves no observer, gate or waiting for a key behind.
class Attachment {
  public:
    Attachment(ConsoleScreen& console, Transport& transport)
        : console_(console), transport_(transport), cursor_(console) {
        transport_.addObserver(&cursor_);
        // Any key stops the run at the next step; it stays to be read (and dropped) later. The
        // gate only looks: the event wait takes the keys in its own pass, before the transport.
        transport_.setGate([&console] { return !console.keyWaiting(); });
    }
    ~Attachment() {
        console_.terminal().setAwaitingKey(false);
        transport_.setGate(nullptr);
        transport_.removeObserver(&cursor_);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    /// Waits once for whatever comes first: a step, a byte or, until one waits, a key.
    void waitOnce() {
        console_.terminal().setAwaitingKey(!console_.keyWaiting());
        console_.events().wait(std::nullopt);
    }

  private:
    ConsoleScreen& console_;
    Transport& transport_;
    PlaybackCursor cursor_;
};

// Any key stops a run, and does nothing more; keys typed after it act as usual.
void dropStoppingKey(ConsoleScreen& console) {
    if (console.keyAvailable()) console.readKey();
}

}  // namespace

void PlaybackCursor::stepStarted(TransportState state, const TransportPosition& position) {
    const int column = state == TransportState::PlayingSong ? position.entry : position.step;
    console_.gotoXY(column + 1, console_.whereY());
    delays_.step(position.delayed);
    console_.present();
}

bool playUntilKey(ConsoleScreen& console, Transport& transport, bool song) {
    Attachment attachment(console, transport);
    if (song) {
        if (!transport.playSong()) return false;
        // The line above the song vector's characters shows the entry that plays.
        console.setWindow(6, 22, 39, 22);
        console.gotoXY(1, 1);
    } else {
        transport.playPattern();
    }
    while (transport.running()) attachment.waitOnce();
    dropStoppingKey(console);
    return true;
}

void recordUntilKey(ConsoleScreen& console, Transport& transport) {
    Attachment attachment(console, transport);
    transport.record();
    while (transport.running()) {
        attachment.waitOnce();
        // Keys count only once the count-in is over, and then stop at once.
        if (transport.state() == TransportState::Recording && console.keyWaiting())
            transport.stop();
    }
    dropStoppingKey(console);
}

}  // namespace kv
