#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "song/song_document.h"

namespace kv {

// The changes made to a song, to undo and redo them: each one kept as the runs of bytes it
// changed in the song's content (tempo, pattern names, patterns, instruments, song vector and
// the key-row map, the patterns' groove and the rows' mute and solo), so a hit costs a few bytes
// and a cleared pattern a few hundred.
class SongHistory {
  public:
    static constexpr size_t kDepth = 256;  // changes kept; the oldest go first
    using Content = std::vector<uint8_t>;

    /// The song's content now, to compare with after a command.
    static Content contentOf(const SongDocument& document);

    /// Keeps what changed from before to the document as it is now, if anything did; the
    /// changes undone until now can no longer be redone. True when there was a change.
    bool record(const Content& before, const SongDocument& after);
    /// Takes the last change back; false when there is none.
    bool undo(SongDocument& document);
    /// Makes the last change undone again; false when there is none.
    bool redo(SongDocument& document);
    /// Says that the song as it is now is the one saved.
    void markSaved() { saved_ = applied_; }
    /// True when undo and redo have brought the song back to the one saved.
    bool atSaved() const { return saved_ == applied_; }
    /// Forgets every change: a new or loaded song starts a history of its own, saved.
    void clear();
    /// How many changes can be undone.
    size_t undoable() const { return applied_; }

  private:
    struct Run {
        uint32_t offset;
        std::vector<uint8_t> before, after;
    };
    using Change = std::vector<Run>;
    static void apply(SongDocument& document, const Change& change, bool forward);

    std::deque<Change> changes_;
    size_t applied_ = 0;               // changes_[0, applied_) are in the song
    std::optional<size_t> saved_ = 0;  // applied_ at the saved song; none once out of reach
};

}  // namespace kv
