#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "host/clock.h"
#include "host/event_source.h"
#include "host/jack/jack_transport.h"

typedef struct _jack_client jack_client_t;

namespace kv {

// The JACK transport's client of the JACK module ("Kolvane-transport"). Each period the server's
// thread reads the transport's state and position; when it starts, stops, jumps or changes
// tempo, the event wait is woken. Leading, the client is the timebase master: it publishes bar,
// beat, tick and tempo from the timeline the program gives.
class JackServerTransport final : public JackTransportClient {
  public:
    explicit JackServerTransport(Clock& clock);
    ~JackServerTransport() override;
    JackServerTransport(const JackServerTransport&) = delete;
    JackServerTransport& operator=(const JackServerTransport&) = delete;

    bool open(bool lead, std::string& error) override;
    void close() override;
    bool gone() const override { return gone_.load(); }
    State state() const override;
    void start() override;
    void stop() override;
    void locate(uint64_t frame) override;
    void publish(const Timeline& timeline) override;

    int pollFd() const override { return wakeFd_; }
    void service(Nanos now, bool readable, bool hungUp) override;

  private:
    static int onProcess(uint32_t frames, void* self);
    static void onTimebase(int state, uint32_t frames, void* position, int newPosition, void* self);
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
