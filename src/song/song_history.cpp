/*
 * Records each edit of a song as runs of changed bytes and writes them back for undo and redo.
 * record compares two flat copies made by contentOf, one taken before the command and one after;
 * undo and redo hand a stored change to apply. applied_ splits the deque into changes that are in
 * the song and changes that can be redone. Run offsets depend on the field order in eachField,
 * which copying and applying share.
 */
#include "song/song_history.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// The fields of the content, in order; undo writes them back in place.
template <typename Document, typename Visit>
void eachField(Document& document, Visit visit) {
    // Tempo fills offsets 0 and 1, the pattern names 2 to 161, and the patterns start at 162.
    // Fields not visited, such as quantization and the current pattern, are neither recorded nor
    // undone.
    visit(&document.tempo, sizeof document.tempo);
    visit(document.patternNames, sizeof document.patternNames);
    visit(document.patterns, sizeof document.patterns);
    visit(document.instruments, sizeof document.instruments);
    visit(document.songVector, sizeof document.songVector);
    visit(document.keyRow, sizeof document.keyRow);
    visit(document.groove, sizeof document.groove);
    visit(document.rowSound, sizeof document.rowSound);
}

// Equal bytes fewer than this between two changed ones join their runs.
constexpr size_t kJoinGap = 8;

}  // namespace

SongHistory::Content SongHistory::contentOf(const SongDocument& document) {
    Content content;
    eachField(document, [&content](const void* field, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(field);
        content.insert(content.end(), bytes, bytes + size);
    });
    return content;
}

// before must come from contentOf, since it is indexed up to the size of after.
bool SongHistory::record(const Content& before, const SongDocument& document) {
    const Content after = contentOf(document);
    Change change;
    for (size_t i = 0; i < after.size();) {
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        size_t end = i + 1, lastDiffering = i;
        // Changes at offsets 100 and 108 share one run of nine bytes; at 100 and 109 they become
        // two runs.
        while (end < after.size() && end - lastDiffering <= kJoinGap) {
            if (before[end] != after[end]) lastDiffering = end;
            ++end;
        }
        end = lastDiffering + 1;
        change.push_back(Run{
            static_cast<uint32_t>(i),
            Content(before.begin() + static_cast<long>(i), before.begin() + static_cast<long>(end)),
            Content(after.begin() + static_cast<long>(i), after.begin() + static_cast<long>(end))});
        i = end;
    }
    if (change.empty()) return false;
    // A command that changed nothing has returned by now, so it leaves the redoable changes
    // intact.
    changes_.resize(applied_);
    if (saved_ && *saved_ > applied_) saved_.reset();  // the saved song was among those undone
    changes_.push_back(std::move(change));
    ++applied_;
    if (changes_.size() > kDepth) {
        // Positions shift down by one with the oldest change gone: a save at 5 becomes 4, and a
        // save at 0 can no longer be reached.
        changes_.pop_front();
        --applied_;
        if (saved_) saved_ = *saved_ == 0 ? std::optional<size_t>() : *saved_ - 1;
    }
    return true;
}

void SongHistory::apply(SongDocument& document, const Change& change, bool forward) {
    // Offsets count through the fields in order; each run lies inside the content.
    for (const Run& run : change) {
        const Content& bytes = forward ? run.after : run.before;
        size_t fieldStart = 0;
        // A run may cross fields, so each field takes just its overlap: four bytes at offset 160
        // put two into the pattern names and two into the patterns.
        eachField(document, [&](void* field, size_t size) {
            const size_t from = std::max<size_t>(run.offset, fieldStart);
            const size_t to = std::min(run.offset + bytes.size(), fieldStart + size);
            if (from < to)
                std::memcpy(static_cast<uint8_t*>(field) + (from - fieldStart),
                            bytes.data() + (from - run.offset), to - from);
            fieldStart += size;
        });
    }
}

bool SongHistory::undo(SongDocument& document) {
    if (applied_ == 0) return false;
    apply(document, changes_[--applied_], false);
    return true;
}

bool SongHistory::redo(SongDocument& document) {
    if (applied_ == changes_.size()) return false;
    apply(document, changes_[applied_++], true);
    return true;
}

void SongHistory::clear() {
    changes_.clear();
    applied_ = 0;
    saved_ = 0;
}

}  // namespace kv
