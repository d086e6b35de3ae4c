#pragma once
#include <cstdint>

#include "host/clock.h"
#include "midi/playback.h"
#include "midi/tempo_clock.h"
#include "song/groove_timing.h"
#include "song/song_document.h"

namespace kv {

// One step as playback plays it: when it begins, counted from the first step, and what it sends.
struct WalkedStep {
    Nanos time = 0;
    int pattern = 0;  // 0..7
    int step = 0;     // 0..63
    StepBytes bytes;
};

// The steps of the song, or of one pattern played a number of times, with the bytes playback
// sends and the times the tempo clock gives them, computed rather than waited for: each step
// begins at the first moment the count reaches its place, its bar's start and its cell's
// (swung) place in the bar, as playback's steps do.
class SongWalk {
  public:
    /// pattern -1: the song as the song vector gives it; 0..7: that pattern `loops` times.
    SongWalk(const SongDocument& document, int pattern, int loops);

    /// The next step; false after the last.
    bool next(WalkedStep& step);
    /// Every step the walk gives, in all.
    int64_t stepCount() const { return total_; }
    /// When the step after the last would begin: where the song ends.
    Nanos endTime() const { return end_; }

  private:
    Nanos timeOfPlace(int64_t parts);
    bool nextCell();

    SongDocument document_;
    ManualClock clock_;
    TempoClock tempo_;
    int pattern_;
    int loops_;
    int entry_ = 0;  // the song entry, or the loop, under way
    int step_ = 0;
    int32_t startTick_ = 0;  // the tick of the first step
    int64_t barParts_ = 0;   // parts of a beat from the first step to the bar under way
    int64_t total_ = 0;
    int64_t given_ = 0;
    Nanos end_ = 0;
    bool started_ = false;
};

}  // namespace kv
