#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "host/clock.h"
#include "host/event_source.h"

typedef struct _jack_client jack_client_t;

namespace kv {

// The JACK transport, through a client of its own ("Kolvane transport"), beside whatever MIDI
// device plays. Each period the server's thread reads the transport's state and position; when
// it starts, stops, jumps or changes tempo, the event wait is woken. Leading, the client is the
// timebase master: it publishes bar, beat, tick and tempo from the timeline the program gives.
class JackTransportClient : public EventSource {
  public:
    // The transport as the last period saw it.
    struct State {
        bool known = false;    // a period has been seen
        bool rolling = false;  // rolling (or starting)
        uint64_t frame = 0;    // transport frame at the period's start
        Nanos at = 0;          // when the period started, on the program's clock
        uint32_t rate = 0;     // frames a second
        uint32_t periodFrames = 0;
        bool bbt = false;  // a timebase master gives bar, beat, tick and tempo
        double bpm = 0;
        double beats = 0;  // beats from the transport's start, by bar, beat and tick
        uint64_t changes = 0;  // how many starts, stops, jumps and tempo changes were seen
        uint64_t jumps = 0;    // how many of them moved the position
    };

    // What the program plays, for leading: `beats` beats at `at`, at `bpm`.
    struct Timeline {
        bool playing = false;
        double beats = 0;
        Nanos at = 0;
        double bpm = 120;
    };

    explicit JackTransportClient(Clock& clock);
    ~JackTransportClient() override;
    JackTransportClient(const JackTransportClient&) = delete;
    JackTransportClient& operator=(const JackTransportClient&) = delete;

    /// Becomes a client of the running server, leading (timebase master) or not; false, with
    /// the reason, when there is no server or it refuses.
    bool open(bool lead, std::string& error);
    /// Leaves the server.
    void close();
    /// True once the server went away.
    bool gone() const { return gone_.load(); }

    /// The transport as the last period saw it.
    State state() const;
    /// Asks the transport to roll.
    void start();
    /// Asks the transport to stop.
    void stop();
    /// Asks the transport to move to a frame.
    void locate(uint64_t frame);
    /// Leading: what the program plays from now on (and the tempo while it is stopped).
    void publish(const Timeline& timeline);

    int pollFd() const override { return wakeFd_; }
    void service(Nanos now, bool readable, bool hungUp) override;
    /// Told, from the event wait, after the transport changed.
    void setChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

  private:
    static int onProcess(uint32_t frames, void* self);
    static void onTimebase(int state, uint32_t frames, void* position, int newPosition,
                           void* self);
    static void onShutdown(void* self);
    void process(uint32_t frames);
    void timebase(uint32_t frames, void* position);
    void wake();
    Nanos fromJackTime(uint64_t micros) const;

    Clock& clock_;
    jack_client_t* client_ = nullptr;
    int wakeFd_ = -1;
    std::atomic<bool> gone_{false};
    std::atomic<int64_t> offset_{0};  // program clock minus JACK time, nanoseconds
    std::function<void()> listener_;

    // Shared with the server's thread, which only ever tries the lock: it never waits.
    mutable std::mutex lock_;
    State state_;
    Timeline timeline_;
    // The server's thread's own.
    State seen_;
    Timeline published_;
    bool lead_ = false;
    bool wakeOwed_ = false;
};

}  // namespace kv
