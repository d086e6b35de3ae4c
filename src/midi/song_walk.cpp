#include "midi/song_walk.h"

namespace kv {

SongWalk::SongWalk(const SongDocument& document, int pattern, int loops)
    : document_(document), tempo_(clock_), pattern_(pattern), loops_(loops) {
    document_.correctSettings();
    const int stepsPerPattern = (kSteps + document_.stride() - 1) / document_.stride();
    if (pattern_ >= 0) {
        document_.currentPattern = static_cast<int16_t>(pattern_ & 7);
        total_ = static_cast<int64_t>(loops_ > 0 ? loops_ : 0) * stepsPerPattern;
    } else {
        int entries = 0;
        while (entries < kSongEntries && songEntryPattern(document_.songVector[entries]) >= 0)
            ++entries;
        total_ = static_cast<int64_t>(entries) * stepsPerPattern;
        if (entries > 0)
            document_.currentPattern =
                static_cast<int16_t>(songEntryPattern(document_.songVector[0]));
    }
    // As playback starts: the document's tempo, then a step that begins on a whole tick.
    tempo_.setTempo(document_, document_.tempo);
    tempo_.startTickNow();
    stepTick_ = tempo_.readTicks();
}

int32_t SongWalk::dueTick() const {
    return TempoClock::dueTick(stepTick_, 32 / document_.quantization);
}

bool SongWalk::next(WalkedStep& out) {
    if (given_ >= total_) return false;
    if (started_) {
        // The wait of playback: until the tick the step begun at the mark is due.
        clock_.setNow(tempo_.timeOfTick(dueTick()));
        stepTick_ = tempo_.readTicks();
        step_ += document_.stride();
        if (step_ >= kSteps) {
            step_ = 0;
            ++entry_;
            if (pattern_ < 0)
                document_.currentPattern =
                    static_cast<int16_t>(songEntryPattern(document_.songVector[entry_]));
        }
    }
    started_ = true;
    out.time = clock_.now();
    out.pattern = document_.currentPattern;
    out.step = step_;
    out.bytes = stepNoteBytes(document_, step_, kPlaybackClosingKey);
    if (++given_ == total_) end_ = tempo_.timeOfTick(dueTick());
    return true;
}

}  // namespace kv
