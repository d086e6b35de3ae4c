#include "midi/song_walk.h"

namespace kv {

namespace {
// The steps one pattern plays: its cells at the quantization's stride.
int64_t stepsOf(const SongDocument& document, int pattern) {
    const PatternGroove& groove = document.groove[pattern & 7];
    const int stride = stepCells(groove.grid, document.quantization);
    return (patternCells(groove) + stride - 1) / stride;
}
}  // namespace

SongWalk::SongWalk(const SongDocument& document, int pattern, int loops)
    : document_(document), tempo_(clock_), pattern_(pattern), loops_(loops) {
    document_.correctSettings();
    if (pattern_ >= 0) {
        document_.currentPattern = static_cast<int16_t>(pattern_ & 7);
        total_ = static_cast<int64_t>(loops_ > 0 ? loops_ : 0) * stepsOf(document_, pattern_);
    } else {
        for (int entry = 0; entry < kSongEntries; ++entry) {
            const int p = songEntryPattern(document_.songVector[entry]);
            if (p < 0) break;
            total_ += stepsOf(document_, p);
        }
        if (total_ > 0)
            document_.currentPattern =
                static_cast<int16_t>(songEntryPattern(document_.songVector[0]));
    }
    // As playback starts: the document's tempo, then a step that begins on a whole tick.
    tempo_.setTempo(document_, document_.tempo);
    tempo_.startTickNow();
    startTick_ = tempo_.readTicks();
}

Nanos SongWalk::timeOfPlace(int64_t parts) {
    return tempo_.timeOfPlace(startTick_, parts);
}

// Moves to the next cell of the pattern under way, or to the next bar's first; false at a bar
// line.
bool SongWalk::nextCell() {
    const PatternGroove& groove = document_.groove[document_.currentPattern & 7];
    step_ += stepCells(groove.grid, document_.quantization);
    if (step_ < patternCells(groove)) return true;
    barParts_ += barParts(groove);
    step_ = 0;
    return false;
}

bool SongWalk::next(WalkedStep& out) {
    if (given_ >= total_) return false;
    if (started_ && !nextCell()) {
        ++entry_;
        if (pattern_ < 0)
            document_.currentPattern =
                static_cast<int16_t>(songEntryPattern(document_.songVector[entry_]));
    }
    started_ = true;
    const PatternGroove& groove = document_.groove[document_.currentPattern & 7];
    // The wait of playback: until the count reaches the step's place.
    clock_.setNow(timeOfPlace(barParts_ + cellPlace(groove, step_)));
    out.time = clock_.now();
    out.pattern = document_.currentPattern;
    out.step = step_;
    out.bytes = stepNoteBytes(document_, step_, kPlaybackClosingKey);
    if (++given_ == total_) end_ = timeOfPlace(barParts_ + barParts(groove));
    return true;
}

}  // namespace kv
