#include "midi/jack_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "song/groove_timing.h"

namespace kv {

namespace {
// A start of Kolvane's own that the JACK transport does not take up in this time sounds anyway.
constexpr Nanos kRollWait = kSecond;
// A step whose time passed less than this long ago (a few periods) still sounds, late.
constexpr Nanos kLateStep = 25 * kMillisecond;
// A step this close to the transport's time is left alone; one farther off than the reach is
// not this drift but a jump the next period will show.
constexpr Nanos kPhaseSlack = kMillisecond / 2;
constexpr Nanos kPhaseReach = 100 * kMillisecond;
}  // namespace

JackSync::JackSync(EventWait& events, JackTransportClient& jack, TempoClock& tempoClock,
                   Transport& transport, SongDocument& document, Mode mode)
    : events_(events),
      jack_(jack),
      tempoClock_(tempoClock),
      transport_(transport),
      document_(document),
      mode_(mode) {
    events_.addSource(this);
    events_.addSource(&jack_);
    transport_.addObserver(this);
    transport_.setStartTimer([this] { return startTime(); });
    jack_.setChangeListener([this] { update(); });
    jack_.publish(JackTransportClient::Timeline{false, 0, 0, leadBpm_ = document_.tempo});
    show();
}

JackSync::~JackSync() {
    jack_.setChangeListener(nullptr);
    transport_.setStartTimer(nullptr);
    transport_.removeObserver(this);
    events_.removeSource(&jack_);
    events_.removeSource(this);
}

std::optional<Nanos> JackSync::wakeTime() const {
    if (!releaseOwed_ || !transport_.startWaiting()) return std::nullopt;
    if (jack_.state().rolling) return Nanos{0};
    return waitingSince_ + kRollWait;
}

void JackSync::service(Nanos now, bool, bool) {
    if (!releaseOwed_ || !transport_.startWaiting()) return;
    const JackTransportClient::State state = jack_.state();
    if (state.rolling) {
        release(state);
    } else if (now >= waitingSince_ + kRollWait) {
        // The transport did not roll (another client holds it back, or it is gone): play alone.
        releaseOwed_ = false;
        transport_.releaseStart(now);
    }
}

double JackSync::tempoOf(const JackTransportClient::State& state) const {
    if (mode_ == Mode::Follow && state.bbt && state.bpm > 0) return state.bpm;
    return mode_ == Mode::Lead ? leadBpm_ : document_.tempo;
}

double JackSync::beatsAt(const JackTransportClient::State& state, Nanos time) const {
    const double bpm = tempoOf(state);
    double beats =
        state.bbt && mode_ == Mode::Follow
            ? state.beats
            : (state.rate ? static_cast<double>(state.frame) / state.rate * bpm / 60 : 0);
    if (state.rolling) beats += static_cast<double>(time - state.at) * bpm / (60.0 * kSecond);
    return beats;
}

void JackSync::update() {
    const JackTransportClient::State state = jack_.state();
    if (jack_.gone()) {
        releaseOwed_ = false;
        if (transport_.startWaiting()) transport_.releaseStart(events_.clock().now());
        show();
        return;
    }
    if (!state.known) return;
    const bool mastered = mode_ == Mode::Follow && state.bbt && state.bpm > 0;
    if (mastered || tempoTaken_) {
        // The master's tempo while there is one; when it goes, the song's again.
        const TempoClock::Rate rate =
            TempoClock::Rate::ofTempo(mastered ? state.bpm : document_.tempo);
        const TempoClock::Rate now = tempoClock_.rate();
        if (static_cast<__int128>(rate.thirds) * now.nanos !=
            static_cast<__int128>(now.thirds) * rate.nanos)
            tempoClock_.setRate(rate);
        tempoTaken_ = mastered;
    }
    const bool jumped = state.jumps != jumpsSeen_;
    jumpsSeen_ = state.jumps;
    if (state.rolling) {
        if (transport_.startWaiting() && releaseOwed_) {
            release(state);
        } else if (!transport_.running()) {
            play();
        } else if (jumped && !transport_.startWaiting()) {
            play();  // located while rolling: from the new place
        }
    } else if (transport_.running() && !transport_.startWaiting()) {
        stoppingByJack_ = true;
        transport_.stop();
        stoppingByJack_ = false;
    }
    show();
}

void JackSync::play() {
    // A restart stops first: that stop is not Kolvane's, so it leaves the JACK transport rolling.
    startingByJack_ = stoppingByJack_ = true;
    const bool song = transport_.songMode();
    const bool started =
        starter_ ? starter_(song)
                 : (song ? transport_.playSong(true) : (transport_.playPattern(), true));
    startingByJack_ = stoppingByJack_ = false;
    if (started && transport_.startWaiting()) release(jack_.state());
}

void JackSync::release(const JackTransportClient::State& state) {
    releaseOwed_ = false;
    const Nanos now = events_.clock().now();
    const double bpm = tempoOf(state);
    // The step the transport is at now, in the bars of the song (or the loop) as long as they
    // are, or the next one when this one began too long ago to be sounded late; and when the
    // transport is (or was) there.
    const double beats = beatsAt(state, now);
    const double parts = beats * static_cast<double>(kPartsPerBeat);
    const auto here = static_cast<int64_t>(std::floor(parts + 1e-6));
    std::optional<StepPlace> place = transport_.stepAtParts(here);
    if (!place) {
        // Past the end of a song that does not go round: Kolvane stays silent there.
        stoppingByJack_ = true;
        transport_.stop();
        stoppingByJack_ = false;
        return;
    }
    int64_t stepParts = here - place->sinceStep;
    if ((parts - static_cast<double>(stepParts)) / kPartsPerBeat * 60.0 * kSecond / bpm >
        kLateStep) {
        stepParts = here + place->toNextStep;
        place = transport_.stepAtParts(stepParts);
        if (!place) {
            stoppingByJack_ = true;
            transport_.stop();
            stoppingByJack_ = false;
            return;
        }
    }
    const double stepBeats = static_cast<double>(stepParts) / kPartsPerBeat;
    const Nanos at =
        now + static_cast<Nanos>(std::llround((stepBeats - beats) * 60.0 * kSecond / bpm));
    firstStep_ = true;
    stepBeats_ = stepBeats;
    transport_.releaseStart(std::max(at, now), place->step, place->entry);
    if (at < now && transport_.running() && !transport_.startWaiting()) {
        // Sounded late: the count takes the place it should have had, so that the next step
        // is on the transport's time again.
        tempoClock_.follow(TempoClock::Place{tempoClock_.readTicks(), 0, at,
                                             TempoClock::Rate::ofTempo(bpm), std::nullopt, 0});
    }
}

std::optional<Nanos> JackSync::startTime() {
    if (startingByJack_ || jack_.gone()) return std::nullopt;
    // Kolvane's own start: the JACK transport rolls (leading, from its beginning) and the first
    // step sounds when it does.
    if (mode_ == Mode::Lead && !jack_.state().rolling) jack_.locate(0);
    jack_.start();
    releaseOwed_ = true;
    waitingSince_ = events_.clock().now();
    return std::nullopt;
}

void JackSync::transportStarted(TransportState, const TransportPosition&) {
    firstStep_ = true;
    stepBeats_ = 0;
    if (jack_.gone()) {
        // No server to wait for: the start sounds at once.
        if (transport_.startWaiting()) transport_.releaseStart(events_.clock().now());
    }
    show();
}

void JackSync::stepAboutToSound(TransportState state, const TransportPosition& position) {
    // The beat of the step that sounds: the last one's and its length.
    // The distance to the next step's place, which a swing or a bar's length makes uneven.
    const CountPlace bar = transport_.barStart();
    const int64_t step =
        int64_t{TempoClock::ticksBetween(bar.tick, position.tick)} * kPartsPerTick +
        position.parts - bar.parts;
    if (firstStep_) {
        firstStep_ = false;
        barBeats_ = stepBeats_ - static_cast<double>(step) / static_cast<double>(kPartsPerBeat);
        // The bars before it: the song's entries, or the loop's bars of its own length.
        const double length =
            static_cast<double>(transport_.barParts()) / static_cast<double>(kPartsPerBeat);
        bar_ = state == TransportState::PlayingSong
                   ? position.entry
                   : static_cast<int64_t>(std::floor(barBeats_ / length + 1e-9));
    } else {
        stepBeats_ += nextStepBeats_;
        if (position.step == 0) {
            barBeats_ += barLength_;
            ++bar_;
        }
    }
    barLength_ = static_cast<double>(transport_.barParts()) / static_cast<double>(kPartsPerBeat);
    nextStepBeats_ =
        static_cast<double>(transport_.nextStepParts() - step) / static_cast<double>(kPartsPerBeat);
    // A step sent ahead of its moment sounds that much after now.
    if (mode_ == Mode::Follow) keepOnTimeline(position.tick);
    if (mode_ == Mode::Lead)
        jack_.publish(JackTransportClient::Timeline{
            true, stepBeats_, events_.clock().now() + transport_.sentAhead(),
            tempoClock_.rate().bpm(), barBeats_, barLength_, bar_});
}

void JackSync::keepOnTimeline(int32_t stepTick) {
    // The server's clock and the program's may part (a sound card's crystal): each step puts
    // the count back on the transport's time, when it has moved off by more than the slack.
    const JackTransportClient::State state = jack_.state();
    if (!state.rolling || state.rate == 0 || jack_.gone()) return;
    const double bpm = tempoOf(state);
    const Nanos due =
        state.at + static_cast<Nanos>(std::llround((stepBeats_ - beatsAt(state, state.at)) * 60.0 *
                                                   kSecond / bpm));
    const Nanos ahead = transport_.sentAhead();
    const Nanos off = due - (events_.clock().now() + ahead);
    if (std::llabs(off) <= kPhaseSlack || std::llabs(off) > kPhaseReach) return;
    // The tick of the step: read now, unless the step was sent ahead of it.
    const int32_t tick = ahead > 0 ? stepTick : tempoClock_.readTicks();
    tempoClock_.follow(TempoClock::Place{tick, 0, due, tempoClock_.rate(), std::nullopt, 0});
}

void JackSync::transportStopped(StopReason, TransportState, const TransportPosition&) {
    releaseOwed_ = false;
    if (mode_ == Mode::Lead) jack_.publish(JackTransportClient::Timeline{false, 0, 0, leadBpm_});
    if (!stoppingByJack_ && !jack_.gone()) jack_.stop();
    show();
}

void JackSync::tempoChanged(double bpm) {
    leadBpm_ = bpm;
    if (mode_ == Mode::Lead && !transport_.running())
        jack_.publish(JackTransportClient::Timeline{false, 0, 0, leadBpm_});
}

std::optional<double> JackSync::shownTempo() const {
    if (mode_ != Mode::Follow || jack_.gone()) return std::nullopt;
    const JackTransportClient::State state = jack_.state();
    if (!state.bbt || state.bpm <= 0) return std::nullopt;
    return state.bpm;
}

std::string JackSync::statusText() const {
    if (jack_.gone()) return "JACK GONE";
    if (mode_ == Mode::Lead) return "JACK LEAD";
    return jack_.state().rolling ? "JACK PLAY" : "JACK STOP";
}

void JackSync::show() {
    const std::optional<double> tempo = shownTempo();
    const double bpm = tempo ? *tempo : 0;
    std::string text = statusText();
    if (text == shownText_ && bpm == shownBpm_) return;
    shownText_ = std::move(text);
    shownBpm_ = bpm;
    if (showListener_) showListener_();
}

}  // namespace kv
