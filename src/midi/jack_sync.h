#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/event_source.h"
#include "host/event_wait.h"
#include "host/jack/jack_transport.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"
#include "song/song_document.h"

namespace kv {

// Kolvane's live transport together with the JACK transport. Following, the JACK transport's
// start, stop and jumps start, stop and move it (JACK's beats counted through the song's bars,
// or the loop's, each as long as it is), its steps are placed on JACK's timeline, and a timebase
// master's tempo is taken; Kolvane's own start asks the JACK transport to roll and sounds when it
// does. Leading, Kolvane is the timebase master: its start moves the JACK transport to the
// beginning and rolls it, and bar, beat, tick and tempo are what Kolvane plays. Stopping either
// stops the other.
class JackSync : public EventSource, public TransportObserver {
  public:
    enum class Mode { Follow, Lead };

    JackSync(EventWait& events, JackTransportClient& jack, TempoClock& tempoClock,
             Transport& transport, SongDocument& document, Mode mode);
    ~JackSync() override;
    JackSync(const JackSync&) = delete;
    JackSync& operator=(const JackSync&) = delete;

    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    void transportStarted(TransportState state, const TransportPosition& position) override;
    void stepAboutToSound(TransportState state, const TransportPosition& position) override;
    void transportStopped(StopReason reason, TransportState state,
                          const TransportPosition& position) override;

    /// Leading: the tempo to publish while Kolvane is stopped (the document's, when it changes).
    void tempoChanged(double bpm);
    /// The tempo a timebase master gives, following.
    std::optional<double> shownTempo() const;
    /// What the bottom line shows ("JACK PLAY", "JACK STOP", "JACK LEAD", "JACK GONE").
    std::string statusText() const;
    /// How a start of the JACK transport's starts Kolvane (song: the song, else the pattern);
    /// true when it started. Empty: the transport's own playSong(true) or playPattern.
    void setStarter(std::function<bool(bool song)> starter) { starter_ = std::move(starter); }
    /// Told whenever what is shown changes.
    void setShowListener(std::function<void()> listener) { showListener_ = std::move(listener); }

  private:
    void update();
    std::optional<Nanos> startTime();
    void play();
    void release(const JackTransportClient::State& state);
    void keepOnTimeline(int32_t stepTick);
    double tempoOf(const JackTransportClient::State& state) const;
    double beatsAt(const JackTransportClient::State& state, Nanos time) const;
    void show();

    EventWait& events_;
    JackTransportClient& jack_;
    TempoClock& tempoClock_;
    Transport& transport_;
    SongDocument& document_;
    Mode mode_;
    std::function<void()> showListener_;
    std::function<bool(bool)> starter_;

    bool startingByJack_ = false;  // a start or stop of JACK's own is under way
    bool stoppingByJack_ = false;
    bool releaseOwed_ = false;  // a start waits to be placed on the rolling transport
    Nanos waitingSince_ = 0;    // a start waits for the transport to roll
    uint64_t jumpsSeen_ = 0;
    bool firstStep_ = false;
    double stepBeats_ = 0;      // the JACK beat of the step that sounds
    double nextStepBeats_ = 0;  // the beats from it to the next step
    double barBeats_ = 0;       // the JACK beat at which its bar began
    double barLength_ = 4;      // that bar's beats
    int64_t bar_ = 0;           // the bars before it
    double leadBpm_ = 120;
    bool tempoTaken_ = false;  // the count runs at a timebase master's tempo
    std::string shownText_;
    double shownBpm_ = 0;
};

}  // namespace kv
