#include "files/song_import.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kv {

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// The General MIDI percussion keys: 35..81 of the first level, and 27..34 and 82..87 that the
// second adds. The name, and the name as a row shows it (at most nine characters, as the
// instrument edit allows).
struct DrumName {
    const char* full;
    const char* row;
};
constexpr int kFirstDrumKey = 27;
constexpr DrumName kDrumNames[] = {
    {"High Q", "HighQ"},
    {"Slap", "Slap"},
    {"Scratch Push", "ScratchPu"},
    {"Scratch Pull", "ScratchPl"},
    {"Sticks", "Sticks"},
    {"Square Click", "SquareClk"},
    {"Metronome Click", "MetroClik"},
    {"Metronome Bell", "MetroBell"},
    {"Acoustic Bass Drum", "BassDrum2"},
    {"Bass Drum 1", "BassDrum"},
    {"Side Stick", "SideStick"},
    {"Acoustic Snare", "Snare"},
    {"Hand Clap", "HandClap"},
    {"Electric Snare", "ElSnare"},
    {"Low Floor Tom", "LoFloorTm"},
    {"Closed Hi-Hat", "ClosedHH"},
    {"High Floor Tom", "HiFloorTm"},
    {"Pedal Hi-Hat", "PedalHH"},
    {"Low Tom", "LowTom"},
    {"Open Hi-Hat", "OpenHH"},
    {"Low-Mid Tom", "LoMidTom"},
    {"Hi-Mid Tom", "HiMidTom"},
    {"Crash Cymbal 1", "Crash"},
    {"High Tom", "HighTom"},
    {"Ride Cymbal 1", "Ride"},
    {"Chinese Cymbal", "China"},
    {"Ride Bell", "RideBell"},
    {"Tambourine", "Tambourin"},
    {"Splash Cymbal", "Splash"},
    {"Cowbell", "Cowbell"},
    {"Crash Cymbal 2", "Crash2"},
    {"Vibraslap", "Vibraslap"},
    {"Ride Cymbal 2", "Ride2"},
    {"Hi Bongo", "HiBongo"},
    {"Low Bongo", "LowBongo"},
    {"Mute Hi Conga", "MuHiConga"},
    {"Open Hi Conga", "OpHiConga"},
    {"Low Conga", "LowConga"},
    {"High Timbale", "HiTimbale"},
    {"Low Timbale", "LoTimbale"},
    {"High Agogo", "HighAgogo"},
    {"Low Agogo", "LowAgogo"},
    {"Cabasa", "Cabasa"},
    {"Maracas", "Maracas"},
    {"Short Whistle", "ShortWhst"},
    {"Long Whistle", "LongWhist"},
    {"Short Guiro", "ShortGuir"},
    {"Long Guiro", "LongGuiro"},
    {"Claves", "Claves"},
    {"Hi Wood Block", "HiWoodBlk"},
    {"Low Wood Block", "LoWoodBlk"},
    {"Mute Cuica", "MuteCuica"},
    {"Open Cuica", "OpenCuica"},
    {"Mute Triangle", "MuteTrian"},
    {"Open Triangle", "OpenTrian"},
    {"Shaker", "Shaker"},
    {"Jingle Bell", "JingleBel"},
    {"Bell Tree", "BellTree"},
    {"Castanets", "Castanets"},
    {"Mute Surdo", "MuteSurdo"},
    {"Open Surdo", "OpenSurdo"},
};
static_assert(std::size(kDrumNames) == 87 - 27 + 1);

const DrumName* drumName(int key) {
    int i = key - kFirstDrumKey;
    return i >= 0 && i < static_cast<int>(std::size(kDrumNames)) ? &kDrumNames[i] : nullptr;
}

// "key 39 (Hand Clap)" or "key 99".
std::string describeKey(int key) {
    const DrumName* name = drumName(key);
    return name ? format("key %d (%s)", key, name->full) : format("key %d", key);
}

constexpr int kStepsPerQuarter = kSteps / 4;
constexpr int kCells = kRows * kSteps;
using BarCells = std::array<uint8_t, kCells>;

// A note of the channel on the grid: its bar of the file (from 0), step and row.
struct GridNote {
    uint64_t bar;
    int step;
    uint8_t key;
    uint8_t velocity;
    double shiftQuarters;  // how far it moved to reach its step, in quarter notes
};

int tempoOf(uint32_t microsPerQuarter) {
    return static_cast<int>((60000000ull + microsPerQuarter / 2) / microsPerQuarter);
}

uint64_t barOfTick(uint64_t tick, int ticksPerQuarter) {
    return tick * kStepsPerQuarter / static_cast<uint64_t>(ticksPerQuarter) / kSteps;
}

// The channel to import; 0 with the error set when there is none.
int chooseChannel(const MidiFileContents& file, const ImportOptions& options,
                  ImportResult& result) {
    int counts[17] = {};
    for (const MidiNote& note : file.notes) ++counts[note.channel];
    if (file.notes.empty()) {
        result.error = "the file holds no notes";
        return 0;
    }
    std::string busy;
    for (int c = 1; c <= 16; ++c)
        if (counts[c])
            busy += format("%s%d (%d note%s)", busy.empty() ? "" : ", ", c, counts[c],
                           counts[c] == 1 ? "" : "s");
    if (options.channel) {
        if (counts[options.channel] == 0) {
            result.error = format("no notes on channel %d; the notes are on channel %s",
                                  options.channel, busy.c_str());
            return 0;
        }
        return options.channel;
    }
    if (counts[10]) return 10;
    int best = 1;
    for (int c = 2; c <= 16; ++c)
        if (counts[c] > counts[best]) best = c;
    result.report.notices.push_back(
        format("channel 10 has no notes; importing channel %d, which has the most (%d); "
               "--channel chooses another",
               best, counts[best]));
    return best;
}

// The tempo of the song, with notices for what the file's tempo events could not give it.
int chooseTempo(const MidiFileContents& file, const ImportOptions& options, ImportReport& report) {
    int tempo = 120;
    if (file.tempos.empty()) {
        if (!options.tempo)
            report.notices.push_back("the file sets no tempo: the song plays at 120 BPM");
    } else {
        tempo = tempoOf(file.tempos.front().microsPerQuarter);
        std::string changes;
        int named = 0, more = 0;
        int last = tempo;
        for (size_t i = 1; i < file.tempos.size(); ++i) {
            int later = tempoOf(file.tempos[i].microsPerQuarter);
            if (later == last) continue;
            last = later;
            if (named == 4) {
                ++more;
                continue;
            }
            ++named;
            changes += format("%s%d BPM in bar %llu", changes.empty() ? "" : ", ", later,
                              static_cast<unsigned long long>(
                                  barOfTick(file.tempos[i].tick, file.ticksPerQuarter) + 1));
        }
        if (more) changes += format(" and %d more", more);
        if (!changes.empty())
            report.notices.push_back(format(
                "the tempo changes later in the file (%s); a song has one tempo, so these are "
                "ignored",
                changes.c_str()));
    }
    if (options.tempo) return options.tempo;
    int kept = std::clamp(tempo, 20, 999);
    if (kept != tempo)
        report.notices.push_back(
            format("the file's tempo of %d BPM is outside 20..999: the song plays at %d BPM", tempo,
                   kept));
    return kept;
}

void noteMeters(const MidiFileContents& file, ImportReport& report) {
    std::string changes;
    bool other = false;
    int numerator = 4, denominator = 4;
    for (const MidiMeter& meter : file.meters) {
        if (meter.numerator == numerator && meter.denominator == denominator) continue;
        numerator = meter.numerator;
        denominator = meter.denominator;
        if (numerator != 4 || denominator != 4) other = true;
        uint64_t bar = barOfTick(meter.tick, file.ticksPerQuarter) + 1;
        if (bar == 1 && changes.empty())
            changes = format("the file is in %d/%d", numerator, denominator);
        else
            changes += format("%s%d/%d from bar %llu",
                              changes.empty() ? "the file changes to " : ", then ", numerator,
                              denominator, static_cast<unsigned long long>(bar));
    }
    if (other)
        report.notices.push_back(changes +
                                 "; it is cut into bars of 4/4, as a pattern is one bar of 4/4");
}

void nameSlot(InstrumentSlot& slot, int key) {
    const DrumName* name = drumName(key);
    std::string text = name ? name->row : format("Key %d", key & 0x7F);
    std::memset(slot.name, 0, sizeof slot.name);
    std::memcpy(slot.name, text.data(), std::min(text.size(), sizeof slot.name - 1));
    slot.key = static_cast<int16_t>(key);
}

// The row of every key by the table (the highest row of a shared key wins, as recording
// has it); keys with no row take free rows, the busiest first.
void mapKeysToRows(const std::vector<GridNote>& notes, SongDocument& document, int (&rowOfKey)[128],
                   ImportReport& report) {
    std::fill(std::begin(rowOfKey), std::end(rowOfKey), -1);
    for (int row = 0; row < kRows; ++row) {
        int key = document.instruments[row].key;
        if (key >= 0 && key <= 127) rowOfKey[key] = row;
    }
    bool rowHit[kRows] = {};
    int withoutRow[128] = {};
    for (const GridNote& note : notes) {
        if (rowOfKey[note.key] >= 0)
            rowHit[rowOfKey[note.key]] = true;
        else
            ++withoutRow[note.key];
    }
    // Free rows: those with no hit in any bar imported; the table's empty slots first.
    std::vector<int> freeRows;
    for (int pass = 0; pass < 2; ++pass)
        for (int row = 0; row < kRows; ++row)
            if (!rowHit[row] && (document.instruments[row].name[0] == '\0') == (pass == 0))
                freeRows.push_back(row);
    std::vector<int> keys;
    for (int key = 0; key < 128; ++key)
        if (withoutRow[key]) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(),
                     [&](int a, int b) { return withoutRow[a] > withoutRow[b]; });
    size_t nextFree = 0;
    for (int key : keys) {
        if (nextFree == freeRows.size()) {
            report.droppedNoRow += withoutRow[key];
            report.notices.push_back(
                format("%s has no row in the table and no row is free: its %d notes are dropped",
                       describeKey(key).c_str(), withoutRow[key]));
            continue;
        }
        int row = freeRows[nextFree++];
        InstrumentSlot& slot = document.instruments[row];
        std::string was =
            slot.name[0] ? format(", in place of %.9s, which has no notes here", slot.name) : "";
        nameSlot(slot, key);
        rowOfKey[key] = row;
        report.notices.push_back(format("%s has no row in the table: it takes row %d as %.9s%s",
                                        describeKey(key).c_str(), row + 1, slot.name, was.c_str()));
    }
}

}  // namespace

const char* generalMidiDrumName(int key) {
    const DrumName* name = drumName(key);
    return name ? name->full : nullptr;
}

ImportResult importSong(const MidiFileContents& file, const ImportOptions& options,
                        SongDocument& document) {
    ImportResult result;
    ImportReport& report = result.report;
    if (file.ticksPerQuarter <= 0) {
        result.error = "the file gives no ticks per quarter note";
        return result;
    }
    const int channel = chooseChannel(file, options, result);
    if (!channel) return result;
    report.channel = channel;
    report.tempo = chooseTempo(file, options, report);
    noteMeters(file, report);

    // Each note-on goes to its nearest 1/64 step; one exactly halfway goes to the later step.
    const uint64_t division = static_cast<uint64_t>(file.ticksPerQuarter);
    const uint64_t firstBar = static_cast<uint64_t>(std::max(options.firstBar, 1) - 1);
    const uint64_t lastBar = options.lastBar > 0 ? static_cast<uint64_t>(options.lastBar - 1)
                                                 : std::numeric_limits<uint64_t>::max();
    std::vector<GridNote> notes;
    uint64_t lowestBar = std::numeric_limits<uint64_t>::max(), highestBar = 0;
    for (const MidiNote& note : file.notes) {
        if (note.channel != channel) {
            ++report.notesOnOtherChannels;
            continue;
        }
        ++report.notesRead;
        const uint64_t step = (2 * kStepsPerQuarter * note.tick + division) / (2 * division);
        const uint64_t bar = step / kSteps;
        lowestBar = std::min(lowestBar, bar);
        highestBar = std::max(highestBar, bar);
        if (bar < firstBar || bar > lastBar) {
            ++report.droppedOutsideBars;
            continue;
        }
        const double shift = std::abs(static_cast<double>(note.tick) * kStepsPerQuarter -
                                      static_cast<double>(step) * static_cast<double>(division)) /
                             (kStepsPerQuarter * static_cast<double>(division));
        notes.push_back(
            GridNote{bar, static_cast<int>(step % kSteps), note.key, note.velocity, shift});
    }
    if (notes.empty()) {
        std::string chosen = options.lastBar > 0
                                 ? format("bars %d-%d", options.firstBar, options.lastBar)
                                 : format("bars %d and after", options.firstBar);
        result.error =
            format("no notes on channel %d in %s; its notes lie in bars %llu-%llu", channel,
                   chosen.c_str(), static_cast<unsigned long long>(lowestBar + 1),
                   static_cast<unsigned long long>(highestBar + 1));
        return result;
    }

    // The song runs from the first bar chosen to the last bar with a note, at most 30 bars.
    uint64_t lastNoteBar = 0;
    for (const GridNote& note : notes) lastNoteBar = std::max(lastNoteBar, note.bar);
    uint64_t bars = lastNoteBar - firstBar + 1;
    if (bars > static_cast<uint64_t>(kSongEntries)) {
        const uint64_t past = firstBar + kSongEntries;
        report.notices.push_back(format(
            "bars %llu-%llu do not fit: a song has at most %d entries (--bars %llu-%llu imports "
            "them)",
            static_cast<unsigned long long>(past + 1),
            static_cast<unsigned long long>(lastNoteBar + 1), kSongEntries,
            static_cast<unsigned long long>(past + 1),
            static_cast<unsigned long long>(lastNoteBar + 1)));
        std::vector<GridNote> kept;
        for (const GridNote& note : notes) {
            if (note.bar >= past)
                ++report.droppedBeyondSong;
            else
                kept.push_back(note);
        }
        notes.swap(kept);
        bars = kSongEntries;
    }

    int rowOfKey[128];
    mapKeysToRows(notes, document, rowOfKey, report);

    std::vector<BarCells> cells(bars, BarCells{});
    std::vector<int> reached(bars, 0), merged(bars, 0);
    std::vector<double> shiftSum(bars, 0), shiftLargest(bars, 0);
    for (const GridNote& note : notes) {
        const int row = rowOfKey[note.key];
        if (row < 0) continue;  // counted with the key that found no row
        const size_t bar = static_cast<size_t>(note.bar - firstBar);
        uint8_t& cell = cells[bar][static_cast<size_t>(row * kSteps + note.step)];
        ++reached[bar];
        if (cell) {
            ++merged[bar];  // a flam or a double: the row has one hit per step, the louder
            cell = std::max(cell, note.velocity);
        } else {
            cell = note.velocity;
        }
        shiftSum[bar] += note.shiftQuarters;
        shiftLargest[bar] = std::max(shiftLargest[bar], note.shiftQuarters);
    }

    // Bars that are the same cell for cell share a pattern, numbered as they first appear.
    std::vector<size_t> patternBar;  // the first bar of each pattern
    std::vector<int> patternOf;
    for (size_t bar = 0; bar < bars; ++bar) {
        size_t p = 0;
        while (p < patternBar.size() && cells[patternBar[p]] != cells[bar]) ++p;
        if (p == patternBar.size()) {
            if (p == static_cast<size_t>(kPatterns)) {
                const unsigned long long number = firstBar + bar + 1;
                report.notices.push_back(
                    format("bar %llu would be a 9th distinct pattern: the song ends after bar %llu "
                           "(--bars %llu-... imports from there)",
                           number, number - 1, number));
                for (size_t rest = bar; rest < bars; ++rest)
                    report.droppedBeyondSong += reached[rest];
                break;
            }
            patternBar.push_back(bar);
        }
        patternOf.push_back(static_cast<int>(p));
    }

    double shiftTotal = 0;
    for (size_t bar = 0; bar < patternOf.size(); ++bar) {
        report.notesPlaced += reached[bar] - merged[bar];
        report.droppedSameCell += merged[bar];
        shiftTotal += shiftSum[bar];
        report.largestShiftMs = std::max(report.largestShiftMs, shiftLargest[bar]);
    }
    const double msPerQuarter = 60000.0 / report.tempo;
    const int shifted = report.notesPlaced + report.droppedSameCell;
    report.meanShiftMs = shifted ? shiftTotal / shifted * msPerQuarter : 0;
    report.largestShiftMs *= msPerQuarter;
    report.patterns = static_cast<int>(patternBar.size());
    report.songEntries = static_cast<int>(patternOf.size());

    document.tempo = static_cast<int16_t>(report.tempo);
    std::memset(document.patterns, 0, sizeof document.patterns);
    std::memset(document.patternNames, 0, sizeof document.patternNames);
    for (int p = 0; p < kPatterns; ++p) {
        if (p < report.patterns) {
            std::memcpy(document.patterns[p], cells[patternBar[p]].data(), kCells);
            std::snprintf(document.patternNames[p], sizeof document.patternNames[p], "Bar %llu",
                          static_cast<unsigned long long>(firstBar + patternBar[p] + 1));
        } else {
            std::snprintf(document.patternNames[p], sizeof document.patternNames[p], "Pattern %d",
                          p + 1);
        }
    }
    std::memset(document.songVector, '0', sizeof document.songVector);
    for (size_t bar = 0; bar < patternOf.size(); ++bar)
        document.songVector[bar] = static_cast<char>('1' + patternOf[bar]);
    document.currentPattern = 0;
    document.rebuildKeyRowMap();
    result.ok = true;
    return result;
}

std::string importSummary(const ImportReport& report) {
    const int dropped = report.droppedOutsideBars + report.droppedBeyondSong + report.droppedNoRow +
                        report.droppedSameCell;
    std::string why;
    auto reason = [&why](int count, const char* what) {
        if (count) why += format("%s%d %s", why.empty() ? "" : ", ", count, what);
    };
    reason(report.droppedOutsideBars, "outside the bars chosen");
    reason(report.droppedBeyondSong, "past the end of the song");
    reason(report.droppedNoRow, "with no free row");
    reason(report.droppedSameCell, "on a step their row already had");
    std::string droppedText = format("%d dropped", dropped);
    if (dropped) droppedText += " (" + why + ")";
    return format(
        "%d notes read on channel %d, %d placed, %s; moved to the grid by %.1f ms on average, "
        "%.1f ms at most; %d pattern%s, %d song entr%s at %d BPM",
        report.notesRead, report.channel, report.notesPlaced, droppedText.c_str(),
        report.meanShiftMs, report.largestShiftMs, report.patterns, report.patterns == 1 ? "" : "s",
        report.songEntries, report.songEntries == 1 ? "y" : "ies", report.tempo);
}

}  // namespace kv
