#include "midi/link_follower.h"

#include <cmath>
#include <utility>

#include "song/groove_timing.h"

namespace kv {

namespace {
constexpr int64_t kThirdsPerBeat = 32 * TempoClock::kThirdsPerTick;
constexpr double kCountInBeats = 4;
constexpr double kSameTempo = 1e-6;
// A beat this close below a bar line is taken as on it.
constexpr double kOnTheLine = 1e-7;

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
}  // namespace

LinkFollower::LinkFollower(EventWait& events, LinkSession& session, TempoClock& tempoClock,
                           Transport& transport, bool shareStartStop)
    : events_(events),
      session_(session),
      tempoClock_(tempoClock),
      transport_(transport),
      shareStartStop_(shareStartStop) {
    transport_.addObserver(this);
    transport_.setStartTimer([this] { return startTime(); });
    session_.setChangeListener([this] { sessionChanged(); });
    events_.addSource(this);
    // A session with peers keeps its tempo: it is only taken here, never given.
    sessionChanged();
}

LinkFollower::~LinkFollower() {
    events_.removeSource(this);
    session_.setChangeListener(nullptr);
    transport_.setStartTimer(nullptr);
    transport_.removeObserver(this);
}

std::optional<Nanos> LinkFollower::wakeTime() const {
    if (stopPending_) return Nanos{0};
    return std::nullopt;
}

void LinkFollower::service(Nanos now, bool, bool) {
    if (!stopPending_) return;
    stopPending_ = false;
    if (session_.playing()) session_.stop(now);
}

void LinkFollower::sessionChanged() {
    peers_ = session_.peers();
    const double tempo = session_.tempo();
    if (std::fabs(tempo - tempo_) > kSameTempo) {
        // Heard and shown, never written into the song: saving keeps the song's own tempo.
        tempo_ = tempo;
        anchor();
    }
    const bool playing = session_.playing();
    // Without shared starts and stops the session gives only the tempo and the bar lines.
    const bool share = shareStartStop_ && !stopPending_;
    if (share && playing && !transport_.running())
        startByPeer();
    else if (share && !playing && transport_.running())
        transport_.stop();
    show();
}

void LinkFollower::startByPeer() {
    startingByPeer_ = true;
    // The song when it was the last thing played, else the pattern.
    const bool song = transport_.songMode();
    if (starter_)
        starter_(song);
    else if (!song || !transport_.playSong())
        transport_.playPattern();
    startingByPeer_ = false;
}

double LinkFollower::runQuantum() const {
    // A loop's bar lines are its pattern's: 3 beats for a 3/4 bar, 3.5 for 7/8.
    const double bar =
        static_cast<double>(transport_.barParts()) / static_cast<double>(kPartsPerBeat);
    if (transport_.state() != TransportState::PlayingSong) return bar;
    // A song of bars of one length keeps that bar's lines at every bar; one of mixed lengths
    // keeps the session's phase only where it begins again, so its quantum is the whole song.
    int64_t before = 0;
    bool mixed = false;
    int64_t firstBar = 0;
    for (int entry = 1; entry <= kSongEntries; ++entry) {
        const int64_t upTo =
            transport_.partsBefore(TransportState::PlayingSong, TransportPosition{0, 0, entry});
        if (upTo == before) break;
        if (firstBar == 0) firstBar = upTo - before;
        mixed = mixed || upTo - before != firstBar;
        before = upTo;
    }
    return mixed ? static_cast<double>(before) / static_cast<double>(kPartsPerBeat) : bar;
}

std::optional<Nanos> LinkFollower::startTime() {
    const Nanos now = events_.clock().now();
    stopPending_ = false;  // a stop followed at once by a start is a restart: the session plays on
    quantum_ = runQuantum();
    if (shareStartStop_ && !session_.playing()) session_.start(now, quantum_);
    const auto barLineFrom = [this](Nanos time) {
        originBeat_ = std::ceil(session_.beatAt(time, quantum_) / quantum_ - kOnTheLine) * quantum_;
        return session_.timeAt(originBeat_, quantum_);
    };
    // A peer's start: the first bar line at or after it, unless that is gone; any other start,
    // the next bar line from now.
    Nanos bar = barLineFrom(startingByPeer_ ? session_.playingChangedAt() : now);
    if (bar < now - kLateStart) bar = barLineFrom(now);
    originSet_ = false;
    return bar;
}

void LinkFollower::stepAboutToSound(TransportState state, const TransportPosition& position) {
    // The first step ties the count to the bar line; the later ones are placed once their bytes
    // are out (stepStarted), so that no step waits for the session.
    if (originSet_) return;
    originSet_ = true;
    originTick_ = position.tick;
    if (state == TransportState::Recording) originBeat_ += kCountInBeats;
    anchor();
}

void LinkFollower::stepStarted(TransportState, const TransportPosition&) {
    anchor();
}

void LinkFollower::transportStopped(StopReason, TransportState, const TransportPosition&) {
    originSet_ = false;
    if (shareStartStop_ && session_.playing()) stopPending_ = true;
}

void LinkFollower::tempoChanged(int16_t tempo) {
    tempo_ = tempo;
    session_.setTempo(tempo, events_.clock().now());
    anchor();
    show();
}

void LinkFollower::anchor() {
    const double tempo = session_.tempo();
    const TempoClock::Rate rate = TempoClock::Rate::ofTempo(tempo);
    if (!transport_.running() || !originSet_) {
        tempoClock_.setRate(rate);
        // A start that waits for its bar line: the line moved with the tempo.
        if (transport_.startWaiting() && !originSet_)
            transport_.releaseStart(session_.timeAt(originBeat_, quantum_));
        return;
    }
    // The next whole third of a tick on the session's timeline, at the time it falls there.
    const Nanos now = events_.clock().now();
    const double beats = session_.beatAt(now, quantum_) - originBeat_;
    const auto thirds = static_cast<int64_t>(std::ceil(beats * kThirdsPerBeat));
    const Nanos at =
        session_.timeAt(originBeat_ + static_cast<double>(thirds) / kThirdsPerBeat, quantum_);
    const int64_t ticks = floorDiv(thirds, TempoClock::kThirdsPerTick);
    const auto tick = static_cast<int32_t>(static_cast<uint32_t>(originTick_) +
                                           static_cast<uint32_t>(static_cast<uint64_t>(ticks)));
    tempoClock_.follow(TempoClock::Place{tick, thirds - ticks * TempoClock::kThirdsPerTick, at,
                                         rate, std::nullopt});
}

std::string LinkFollower::statusText() const {
    return "LINK " + std::to_string(peers_);
}

void LinkFollower::show() {
    std::string text = statusText();
    if (text == shownText_ && shownTempo() == shownTempo_) return;
    shownText_ = std::move(text);
    shownTempo_ = shownTempo();
    if (showListener_) showListener_();
}

}  // namespace kv
