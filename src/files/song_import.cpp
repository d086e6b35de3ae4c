#include "files/song_import.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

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

// The General MIDI sounds near enough to stand in for a key (a bass drum for the other bass
// drum, a tom for the next tom), nearest first.
struct NearSounds {
    int key;
    int near[3];
};
constexpr NearSounds kNearSounds[] = {
    {35, {36}},         {36, {35}},     {37, {38, 40}}, {38, {40, 37}}, {39, {40, 38}},
    {40, {38, 37}},     {41, {43, 45}}, {42, {44, 46}}, {43, {41, 45}}, {44, {42, 46}},
    {45, {47, 43}},     {46, {42, 44}}, {47, {45, 48}}, {48, {50, 47}}, {49, {57, 55, 52}},
    {50, {48, 47}},     {51, {59, 53}}, {52, {49, 57}}, {53, {51, 59}}, {55, {49, 57}},
    {57, {49, 55, 52}}, {59, {51, 53}}, {60, {61}},     {61, {60}},     {62, {63, 64}},
    {63, {62, 64}},     {64, {63, 62}}, {65, {66}},     {66, {65}},     {67, {68}},
    {68, {67}},         {69, {70, 82}}, {70, {69, 82}}, {71, {72}},     {72, {71}},
    {73, {74}},         {74, {73}},     {75, {76, 77}}, {76, {77, 75}}, {77, {76, 75}},
    {78, {79}},         {79, {78}},     {80, {81}},     {81, {80}},     {82, {70, 69}},
};

const NearSounds* nearSoundsOf(int key) {
    for (const NearSounds& sounds : kNearSounds)
        if (sounds.key == key) return &sounds;
    return nullptr;
}

constexpr int kCells = kRows * kSteps;
using BarCells = std::array<uint8_t, kCells>;
constexpr uint64_t kCellsPerQuarter = kSteps / 4;  // of a straight pattern
constexpr uint64_t kTripletCellsPerEighth = 4;     // a dotted quarter is a beat of 12 cells
constexpr int kLargestBarNumber = 99999;           // the largest that --bars takes

int tempoOf(uint32_t microsPerQuarter) {
    return static_cast<int>((60000000ull + microsPerQuarter / 2) / microsPerQuarter);
}

// A meter of 6/8, 9/8 or 12/8: beats of three eighths, which the triplet grid holds.
bool compound(int numerator, int denominator) {
    return denominator == 8 && numerator % 3 == 0 && numerator >= 6 && numerator <= 12;
}

// The file's own bars: each time-signature event starts a bar (ending one it falls inside),
// and bars of its meter follow until the next. Found by arithmetic, so a file whose notes lie
// far apart costs no more than one whose notes are close.
class FileBars {
  public:
    struct Bar {
        uint64_t number;  // from 0
        uint64_t start, end;
        int numerator, denominator;
    };

    explicit FileBars(const MidiFileContents& file) {
        const uint64_t division = static_cast<uint64_t>(file.ticksPerQuarter);
        segments_.push_back(Segment{0, 0, 4 * division, 4, 4});
        for (const MidiMeter& meter : file.meters) {
            if (meter.numerator <= 0 || meter.denominator <= 0) continue;
            uint64_t ticks = 4 * division * static_cast<uint64_t>(meter.numerator) /
                             static_cast<uint64_t>(meter.denominator);
            if (ticks == 0) ticks = 1;
            Segment& last = segments_.back();
            if (meter.tick == last.start) {
                last.barTicks = ticks;
                last.numerator = meter.numerator;
                last.denominator = meter.denominator;
                continue;
            }
            // The bars of the segment so far, the last one cut short where the meter starts.
            const uint64_t span = meter.tick - last.start;
            const uint64_t bars = (span + last.barTicks - 1) / last.barTicks;
            segments_.push_back(Segment{meter.tick, last.firstBar + bars, ticks, meter.numerator,
                                        meter.denominator});
        }
    }

    /// The bar a tick lies in.
    Bar at(uint64_t tick) const {
        size_t i = segments_.size() - 1;
        while (segments_[i].start > tick) --i;
        return barOf(i,
                     segments_[i].firstBar + (tick - segments_[i].start) / segments_[i].barTicks);
    }

    /// A bar by its number.
    Bar number(uint64_t number) const {
        size_t i = segments_.size() - 1;
        while (segments_[i].firstBar > number) --i;
        return barOf(i, number);
    }

    /// True when every bar from `first` to `last` is of a meter the test says yes to.
    template <typename Test>
    bool all(uint64_t first, uint64_t last, Test test) const {
        for (size_t i = 0; i < segments_.size(); ++i) {
            const uint64_t end = i + 1 < segments_.size() ? segments_[i + 1].firstBar : UINT64_MAX;
            if (end <= first || segments_[i].firstBar > last) continue;
            if (!test(segments_[i].numerator, segments_[i].denominator)) return false;
        }
        return true;
    }

  private:
    struct Segment {
        uint64_t start, firstBar, barTicks;
        int numerator, denominator;
    };

    Bar barOf(size_t i, uint64_t number) const {
        const Segment& segment = segments_[i];
        const uint64_t start = segment.start + (number - segment.firstBar) * segment.barTicks;
        uint64_t end = start + segment.barTicks;
        if (i + 1 < segments_.size()) end = std::min(end, segments_[i + 1].start);
        return Bar{number, start, end, segment.numerator, segment.denominator};
    }

    std::vector<Segment> segments_;
};

// A hit of an entry: a key on a cell.
struct Hit {
    uint8_t key;
    uint8_t cell;
    uint8_t velocity;
    bool operator<(const Hit& other) const {
        return key != other.key ? key < other.key : cell < other.cell;
    }
};

// One song entry's worth of the file: a bar, or a part of a bar longer than a pattern.
struct Entry {
    uint64_t bar;  // of the file, from 0
    int part;      // 0, or 1.. for the later parts of a long bar
    int cells;
    std::vector<Hit> hits;  // sorted, one a key and cell
    int notes = 0;          // the notes that fell in it, flams included
    int merged = 0;         // notes that met a louder one of the same key on the same cell
    double shiftMs = 0;     // the distance its notes moved to the grid, summed
    double largestShiftMs = 0;
};

// What a pattern is made of: its first entry and the mean velocity of its bars.
struct PatternDraft {
    size_t first;
    std::vector<size_t> members;      // entries that share it, within the tolerance
    std::vector<size_t> nearMembers;  // entries past the eighth pattern given it as the nearest
};

// The cells in which two entries of one length differ: a hit in one only, or a velocity
// further apart than the tolerance.
int differingCells(const Entry& a, const Entry& b, int tolerance) {
    int differ = 0;
    size_t i = 0, j = 0;
    while (i < a.hits.size() || j < b.hits.size()) {
        if (j == b.hits.size() || (i < a.hits.size() && a.hits[i] < b.hits[j])) {
            ++differ, ++i;
        } else if (i == a.hits.size() || b.hits[j] < a.hits[i]) {
            ++differ, ++j;
        } else {
            if (std::abs(a.hits[i].velocity - b.hits[j].velocity) > tolerance) ++differ;
            ++i, ++j;
        }
    }
    return differ;
}

// The channel to import; 0 with the error set when there is none.
int chooseChannel(const MidiFileContents& file, const ImportOptions& options,
                  ImportResult& result) {
    int counts[17] = {};
    int notes = 0;
    for (const MidiNote& note : file.notes)
        if (!options.track || note.track == options.track) ++counts[note.channel], ++notes;
    if (file.notes.empty()) {
        result.error = "the file holds no notes";
        return 0;
    }
    if (!notes) {
        result.error = format("track %d holds no notes; the file has %d track%s", options.track,
                              file.tracks, file.tracks == 1 ? "" : "s");
        return 0;
    }
    const std::string where = options.track ? format(" of track %d", options.track) : "";
    std::string busy;
    for (int c = 1; c <= 16; ++c)
        if (counts[c])
            busy += format("%s%d (%d note%s)", busy.empty() ? "" : ", ", c, counts[c],
                           counts[c] == 1 ? "" : "s");
    if (options.channel) {
        if (counts[options.channel] == 0) {
            result.error = format("no notes on channel %d%s; the notes are on channel %s",
                                  options.channel, where.c_str(), busy.c_str());
            return 0;
        }
        return options.channel;
    }
    if (counts[10]) return 10;
    int best = 1;
    for (int c = 2; c <= 16; ++c)
        if (counts[c] > counts[best]) best = c;
    result.error = format(
        "no drum notes on channel 10%s; the busiest channel is %d: --channel %d "
        "imports it",
        where.c_str(), best, best);
    return 0;
}

// The tracks the part's notes come from, named when there are several.
void noteTracks(const MidiFileContents& file, int channel, const ImportOptions& options,
                ImportReport& report) {
    if (options.track) return;
    std::vector<int> tracks;
    for (const MidiNote& note : file.notes)
        if (note.channel == channel &&
            std::find(tracks.begin(), tracks.end(), note.track) == tracks.end())
            tracks.push_back(note.track);
    if (tracks.size() < 2) return;
    std::sort(tracks.begin(), tracks.end());
    std::string list;
    for (size_t i = 0; i < tracks.size(); ++i)
        list += format("%s%d", i == 0 ? "" : i + 1 == tracks.size() ? " and " : ", ", tracks[i]);
    report.notices.push_back(
        format("the notes of channel %d come from tracks %s, merged into "
               "one part; --track N takes one track",
               channel, list.c_str()));
}

// The file's tempo in microseconds a quarter at a tick: the last tempo event at or before it.
uint32_t microsAt(const MidiFileContents& file, uint64_t tick) {
    uint32_t micros = 500000;
    for (const MidiTempo& tempo : file.tempos) {
        if (tempo.tick > tick) break;
        micros = tempo.microsPerQuarter;
    }
    return micros;
}

// The song's tempo: the file's at the first imported bar (or the one most of the bars play
// at), with notices for the changes a song cannot follow.
int chooseTempo(const MidiFileContents& file, const ImportOptions& options, const FileBars& bars,
                uint64_t from, uint64_t to, ImportReport& report) {
    const uint64_t firstBar = bars.at(from).number;
    if (file.tempos.empty() && !options.tempo)
        report.notices.push_back("the file sets no tempo: the song plays at 120 BPM");
    int tempo = tempoOf(microsAt(file, from));
    // The time spent at each tempo over the imported bars.
    std::vector<std::pair<int, uint64_t>> spent;
    auto spend = [&spent](int bpm, uint64_t ticks) {
        for (auto& [known, total] : spent)
            if (known == bpm) {
                total += ticks;
                return;
            }
        spent.emplace_back(bpm, ticks);
    };
    std::string changes;
    int named = 0, more = 0, last = tempo;
    uint64_t since = from;
    for (const MidiTempo& event : file.tempos) {
        if (event.tick <= from || event.tick >= to) continue;
        const int later = tempoOf(event.microsPerQuarter);
        if (later == last) continue;
        spend(last, event.tick - since);
        since = event.tick;
        last = later;
        if (named == 4) {
            ++more;
            continue;
        }
        ++named;
        changes += format("%s%d BPM in bar %llu", changes.empty() ? "" : ", ", later,
                          static_cast<unsigned long long>(bars.at(event.tick).number + 1));
    }
    spend(last, to > since ? to - since : 0);
    int mostUsed = tempo;
    uint64_t longest = 0;
    for (const auto& [bpm, ticks] : spent)
        if (ticks > longest) longest = ticks, mostUsed = bpm;
    if (more) changes += format(" and %d more", more);
    if (!changes.empty())
        report.notices.push_back(format(
            "the tempo changes later in the file (%s); a song has one tempo: it takes %d BPM, the "
            "tempo of bar %llu; most of the bars play at %d BPM (--tempo most-used takes it)",
            changes.c_str(), options.mostUsedTempo ? mostUsed : tempo,
            static_cast<unsigned long long>(firstBar + 1), mostUsed));
    if (options.mostUsedTempo) tempo = mostUsed;
    if (options.tempo) return options.tempo;
    int kept = std::clamp(tempo, 20, 999);
    if (kept != tempo)
        report.notices.push_back(
            format("the file's tempo of %d BPM is outside 20..999: the song plays at %d BPM", tempo,
                   kept));
    return kept;
}

void nameSlot(InstrumentSlot& slot, int key) {
    const DrumName* name = drumName(key);
    std::string text = name ? name->row : format("Key %d", key & 0x7F);
    std::memset(slot.name, 0, sizeof slot.name);
    std::memcpy(slot.name, text.data(), std::min(text.size(), sizeof slot.name - 1));
    slot.key = static_cast<int16_t>(key);
}

// The row of every key the song plays. A key in the table plays its row (the highest row of a
// shared key, as recording has it). A key with no row takes, busiest first: the row of a near
// sound the song does not play, else an empty slot of the table, else a row whose key the song
// does not play, renamed; else its notes are dropped.
void mapKeysToRows(const int (&notesOfKey)[128], SongDocument& document, int (&rowOfKey)[128],
                   ImportReport& report) {
    std::fill(std::begin(rowOfKey), std::end(rowOfKey), -1);
    for (int row = 0; row < kRows; ++row) {
        int key = document.instruments[row].key;
        if (key >= 0 && key <= 127) rowOfKey[key] = row;
    }
    bool rowTaken[kRows] = {};
    std::vector<int> keys;
    for (int key = 0; key < 128; ++key) {
        if (!notesOfKey[key]) continue;
        if (rowOfKey[key] >= 0)
            rowTaken[rowOfKey[key]] = true;
        else
            keys.push_back(key);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [&](int a, int b) { return notesOfKey[a] > notesOfKey[b]; });
    auto freeRow = [&](bool emptySlot) {
        for (int row = 0; row < kRows; ++row)
            if (!rowTaken[row] && (document.instruments[row].name[0] == '\0') == emptySlot)
                return row;
        return -1;
    };
    for (int key : keys) {
        int row = -1;
        if (const NearSounds* near = nearSoundsOf(key))
            for (int other : near->near) {
                if (other == 0 || notesOfKey[other] || rowOfKey[other] < 0) continue;
                if (rowTaken[rowOfKey[other]]) continue;
                row = rowOfKey[other];
                rowTaken[row] = true;
                rowOfKey[key] = row;
                report.notices.push_back(format(
                    "%s has no row in the table: it plays on row %d, %.9s (%s), a near sound "
                    "the song does not use",
                    describeKey(key).c_str(), row + 1, document.instruments[row].name,
                    describeKey(other).c_str()));
                break;
            }
        if (row >= 0) continue;
        row = freeRow(true);
        if (row < 0) row = freeRow(false);
        if (row < 0) {
            report.droppedNoRow += notesOfKey[key];
            report.notices.push_back(
                format("%s has no row in the table and no row is free: its %d notes are dropped",
                       describeKey(key).c_str(), notesOfKey[key]));
            continue;
        }
        InstrumentSlot& slot = document.instruments[row];
        std::string was =
            slot.name[0] ? format(", in place of %.9s, which has no notes here", slot.name) : "";
        nameSlot(slot, key);
        rowTaken[row] = true;
        rowOfKey[key] = row;
        report.rowsRenamed.push_back(format("%d %.9s", row + 1, slot.name));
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
    noteTracks(file, channel, options, report);

    const uint64_t division = static_cast<uint64_t>(file.ticksPerQuarter);
    const FileBars bars(file);
    std::vector<const MidiNote*> part;
    for (const MidiNote& note : file.notes) {
        if (note.channel != channel || (options.track && note.track != options.track)) {
            ++report.notesOnOtherChannels;
            continue;
        }
        ++report.notesRead;
        part.push_back(&note);
    }

    // A file wholly in 6/8, 9/8 or 12/8 counts its beats in dotted quarters: its patterns are
    // on the triplet grid, four cells an eighth. Otherwise a cell is a 1/64 of a 4/4 bar.
    const uint64_t chosenFirst = options.firstBar > 0 ? static_cast<uint64_t>(options.firstBar - 1)
                                                      : bars.at(part.front()->tick).number;
    const uint64_t chosenLast = options.lastBar > 0 ? static_cast<uint64_t>(options.lastBar - 1)
                                                    : bars.at(part.back()->tick).number;
    const bool triplet = bars.all(chosenFirst, std::max(chosenFirst, chosenLast), compound);
    const uint64_t cellsPerQuarter = triplet ? 2 * kTripletCellsPerEighth : kCellsPerQuarter;
    auto cellsOf = [&](const FileBars::Bar& bar) {
        return std::max<uint64_t>(
            1, (2 * (bar.end - bar.start) * cellsPerQuarter + division) / (2 * division));
    };

    // Each note-on goes to its nearest cell; one exactly halfway goes to the later cell, and
    // one nearer the next bar line than its bar's last cell to the next bar's first.
    struct Placed {
        uint64_t bar;
        uint64_t cell;
        uint8_t key, velocity;
        double shiftMs;  // how far it moved, at the file's tempo where it lies
    };
    std::vector<Placed> placed;
    placed.reserve(part.size());
    for (const MidiNote* note : part) {
        FileBars::Bar bar = bars.at(note->tick);
        const uint64_t offset = note->tick - bar.start;
        uint64_t cell = (2 * offset * cellsPerQuarter + division) / (2 * division);
        double shiftTicks = std::abs(static_cast<double>(cell * division) / cellsPerQuarter -
                                     static_cast<double>(offset));
        if (cell >= cellsOf(bar)) {
            shiftTicks = static_cast<double>(bar.end - note->tick);
            bar = bars.number(bar.number + 1);
            cell = 0;
        }
        const double msPerTick =
            microsAt(file, note->tick) / 1000.0 / static_cast<double>(division);
        placed.push_back(
            Placed{bar.number, cell, note->key, note->velocity, shiftTicks * msPerTick});
    }
    uint64_t firstBar = chosenFirst;
    if (options.firstBar == 0) {
        firstBar = UINT64_MAX;
        for (const Placed& note : placed) firstBar = std::min(firstBar, note.bar);
    }
    const uint64_t lastBar =
        options.lastBar > 0 ? static_cast<uint64_t>(options.lastBar - 1) : UINT64_MAX;
    uint64_t lowestBar = UINT64_MAX, highestBar = 0, lastNoteBar = 0;
    bool anyInside = false;
    for (const Placed& note : placed) {
        lowestBar = std::min(lowestBar, note.bar);
        highestBar = std::max(highestBar, note.bar);
        if (note.bar < firstBar || note.bar > lastBar) {
            ++report.droppedOutsideBars;
        } else {
            anyInside = true;
            lastNoteBar = std::max(lastNoteBar, note.bar);
        }
    }
    if (!anyInside) {
        std::string chosen = options.lastBar > 0
                                 ? format("bars %d-%d", options.firstBar, options.lastBar)
                                 : format("bars %d and after", options.firstBar);
        result.error =
            format("no notes on channel %d in %s; its notes lie in bars %llu-%llu", channel,
                   chosen.c_str(), static_cast<unsigned long long>(lowestBar + 1),
                   static_cast<unsigned long long>(highestBar + 1));
        return result;
    }
    report.firstFileBar = firstBar + 1;

    // The song's entries: from the first bar to the last with a note, a bar longer than a
    // pattern taking an entry for each 64 cells of it, at most 30 entries, whole bars only.
    std::vector<Entry> entries;
    std::vector<size_t> firstEntryOfBar;  // by bar - firstBar
    std::vector<std::string> meterNotices;
    uint64_t unfitBar = UINT64_MAX;
    for (uint64_t b = firstBar; b <= lastNoteBar; ++b) {
        const FileBars::Bar bar = bars.number(b);
        const uint64_t cells = cellsOf(bar);
        const size_t parts = static_cast<size_t>((cells + kSteps - 1) / kSteps);
        if (!entries.empty() && entries.size() + parts > static_cast<size_t>(kSongEntries)) {
            unfitBar = b;
            break;
        }
        firstEntryOfBar.push_back(entries.size());
        for (size_t i = 0; i < parts && entries.size() < static_cast<size_t>(kSongEntries); ++i)
            entries.push_back(
                Entry{b,
                      static_cast<int>(i),
                      static_cast<int>(std::min<uint64_t>(kSteps, cells - i * kSteps)),
                      {}});
        std::string meter = format("%d/%d", bar.numerator, bar.denominator);
        std::string said;
        if (parts > 1)
            said = format(
                "the file's bars of %s are longer than a pattern: each takes %zu song "
                "entries",
                meter.c_str(), parts);
        else if (cells != static_cast<uint64_t>(triplet ? 48 : kSteps))
            said = format("the file's bars of %s are patterns of %llu%s steps", meter.c_str(),
                          static_cast<unsigned long long>(cells), triplet ? " triplet" : "");
        if (!said.empty() &&
            std::find(meterNotices.begin(), meterNotices.end(), said) == meterNotices.end())
            meterNotices.push_back(said);
    }
    for (const std::string& said : meterNotices) report.notices.push_back(said);
    auto entryOf = [&](const Placed& note) -> std::optional<size_t> {
        if (note.bar < firstBar || note.bar > lastBar) return std::nullopt;
        const uint64_t index = note.bar - firstBar;
        if (index >= firstEntryOfBar.size()) return std::nullopt;
        const size_t e = firstEntryOfBar[index] + static_cast<size_t>(note.cell / kSteps);
        return e < entries.size() && entries[e].bar == note.bar ? std::optional<size_t>(e)
                                                                : std::nullopt;
    };
    for (const Placed& note : placed) {
        if (note.bar < firstBar || note.bar > lastBar) continue;
        const std::optional<size_t> e = entryOf(note);
        if (!e) {
            ++report.droppedBeyondSong;
            continue;
        }
        Entry& entry = entries[*e];
        ++entry.notes;
        entry.hits.push_back(
            Hit{note.key, static_cast<uint8_t>(note.cell % kSteps), note.velocity});
        entry.shiftMs += note.shiftMs;
        entry.largestShiftMs = std::max(entry.largestShiftMs, note.shiftMs);
    }
    // A flam or a double: a key has one hit on a cell, the louder.
    for (Entry& entry : entries) {
        std::stable_sort(entry.hits.begin(), entry.hits.end());
        std::vector<Hit> merged;
        for (const Hit& hit : entry.hits) {
            if (!merged.empty() && merged.back().key == hit.key && merged.back().cell == hit.cell) {
                merged.back().velocity = std::max(merged.back().velocity, hit.velocity);
                ++entry.merged;
            } else {
                merged.push_back(hit);
            }
        }
        entry.hits.swap(merged);
    }

    // Entries whose hits are the same cells, with velocities within the tolerance of the first
    // of them, share a pattern. Past the eighth pattern, an entry like none of them plays the
    // nearest of its length if few cells differ; else the song ends there.
    const int tolerance = std::max(options.velocityTolerance, 0);
    std::vector<PatternDraft> drafts;
    std::vector<int> patternOf;
    bool endedEarly = false;
    for (size_t e = 0; e < entries.size(); ++e) {
        int match = -1, nearest = -1, nearestDiffer = INT32_MAX;
        for (size_t p = 0; p < drafts.size(); ++p) {
            const Entry& first = entries[drafts[p].first];
            if (first.cells != entries[e].cells) continue;
            const int differ = differingCells(first, entries[e], tolerance);
            if (differ == 0) {
                match = static_cast<int>(p);
                break;
            }
            if (differ < nearestDiffer) nearestDiffer = differ, nearest = static_cast<int>(p);
        }
        if (match >= 0) {
            drafts[static_cast<size_t>(match)].members.push_back(e);
            patternOf.push_back(match);
            continue;
        }
        if (drafts.size() < static_cast<size_t>(kPatterns)) {
            drafts.push_back(PatternDraft{e, {e}, {}});
            patternOf.push_back(static_cast<int>(drafts.size() - 1));
            continue;
        }
        if (nearest >= 0 && nearestDiffer <= options.nearestCells) {
            drafts[static_cast<size_t>(nearest)].nearMembers.push_back(e);
            patternOf.push_back(nearest);
            ++report.barsNearest;
            continue;
        }
        const unsigned long long number = entries[e].bar + 1;
        const std::string what = entries[e].part
                                     ? format("part %d of bar %llu", entries[e].part + 1, number)
                                     : format("bar %llu", number);
        const std::string why =
            nearest < 0 ? std::string("no pattern has its length")
                        : format(
                              "it differs from the nearest in %d cells, more than the %d "
                              "--nearest-cells allows",
                              nearestDiffer, options.nearestCells);
        const std::string end = entries[e].part ? format("inside bar %llu", number)
                                                : format("after bar %llu", number - 1);
        const std::string hint = number <= kLargestBarNumber && !entries[e].part
                                     ? format(" (--bars %llu- imports from there)", number)
                                     : "";
        report.notices.push_back(
            format("%s would be a 9th distinct pattern (%s): the song ends %s%s", what.c_str(),
                   why.c_str(), end.c_str(), hint.c_str()));
        for (size_t rest = e; rest < entries.size(); ++rest)
            report.droppedBeyondSong += entries[rest].notes;
        entries.resize(e);
        endedEarly = true;
        break;
    }
    if (!endedEarly && unfitBar != UINT64_MAX) {
        // The bars after the 30th entry: a range of them that --bars takes and that fits.
        size_t fit = 0;
        uint64_t until = unfitBar;
        for (uint64_t b = unfitBar; b <= lastNoteBar && b < kLargestBarNumber; ++b) {
            const size_t parts =
                static_cast<size_t>((cellsOf(bars.number(b)) + kSteps - 1) / kSteps);
            if (fit && fit + parts > static_cast<size_t>(kSongEntries)) break;
            fit += parts;
            until = b;
        }
        std::string hint;
        if (unfitBar < kLargestBarNumber)
            hint = format(" (--bars %llu-%llu imports %s)",
                          static_cast<unsigned long long>(unfitBar + 1),
                          static_cast<unsigned long long>(until + 1),
                          until == lastNoteBar ? "them" : "the next of them");
        report.notices.push_back(
            format("bars %llu-%llu do not fit: a song has at most %d entries%s",
                   static_cast<unsigned long long>(unfitBar + 1),
                   static_cast<unsigned long long>(lastNoteBar + 1), kSongEntries, hint.c_str()));
    }
    double shiftTotal = 0;
    int shiftedNotes = 0;
    for (const Entry& entry : entries) {
        shiftTotal += entry.shiftMs;
        shiftedNotes += entry.notes;
        report.largestShiftMs = std::max(report.largestShiftMs, entry.largestShiftMs);
    }
    report.meanShiftMs = shiftedNotes > 0 ? shiftTotal / shiftedNotes : 0;

    // Each pattern takes the mean velocity of each hit over the entries that share it.
    std::vector<std::vector<Hit>> patternHits;
    for (const PatternDraft& draft : drafts) {
        std::vector<Hit> hits = entries[draft.first].hits;
        for (size_t i = 0; i < hits.size(); ++i) {
            int sum = 0;
            for (size_t e : draft.members) sum += entries[e].hits[i].velocity;
            const int members = static_cast<int>(draft.members.size());
            const int mean = (2 * sum + members) / (2 * members);
            hits[i].velocity = static_cast<uint8_t>(std::clamp(mean, 1, 127));
            for (size_t e : draft.members) {
                const int move = std::abs(entries[e].hits[i].velocity - hits[i].velocity);
                if (move) ++report.velocitiesMoved;
                report.largestVelocityMove = std::max(report.largestVelocityMove, move);
            }
        }
        patternHits.push_back(std::move(hits));
    }
    auto inPattern = [&](int p, const Hit& hit) {
        const std::vector<Hit>& hits = patternHits[static_cast<size_t>(p)];
        return std::binary_search(hits.begin(), hits.end(), hit);
    };

    // Rows for the keys the song plays, then the patterns' cells by row: two keys of one row
    // on one cell keep the louder.
    int notesOfKey[128] = {};
    for (size_t e = 0; e < entries.size(); ++e)
        for (const Hit& hit : entries[e].hits)
            if (inPattern(patternOf[e], hit)) ++notesOfKey[hit.key];
    int rowOfKey[128];
    mapKeysToRows(notesOfKey, document, rowOfKey, report);
    BarCells none{};
    std::vector<BarCells> cells(drafts.size(), none);
    std::vector<std::vector<Hit>> lost(drafts.size());  // hits that met a louder key on their cell
    for (size_t p = 0; p < drafts.size(); ++p) {
        std::vector<const Hit*> byLoudness;
        for (const Hit& hit : patternHits[p]) byLoudness.push_back(&hit);
        std::stable_sort(byLoudness.begin(), byLoudness.end(),
                         [](const Hit* a, const Hit* b) { return a->velocity > b->velocity; });
        for (const Hit* hit : byLoudness) {
            const int row = rowOfKey[hit->key];
            if (row < 0) continue;
            uint8_t& cell = cells[p][static_cast<size_t>(row * kSteps + hit->cell)];
            if (cell)
                lost[p].push_back(*hit);
            else
                cell = hit->velocity;
        }
        std::sort(lost[p].begin(), lost[p].end());
    }
    for (size_t e = 0; e < entries.size(); ++e) {
        const int p = patternOf[e];
        report.droppedSameCell += entries[e].merged;
        for (const Hit& hit : entries[e].hits) {
            if (!inPattern(p, hit))
                ++report.droppedNearest;
            else if (rowOfKey[hit.key] < 0)
                continue;  // counted with the key that found no row
            else if (std::binary_search(lost[static_cast<size_t>(p)].begin(),
                                        lost[static_cast<size_t>(p)].end(), hit))
                ++report.droppedSameCell;
            else
                ++report.notesPlaced;
        }
    }
    report.patterns = static_cast<int>(drafts.size());
    report.songEntries = static_cast<int>(entries.size());

    // The tempo over the bars of the song; a dotted quarter beat plays two thirds as fast.
    const uint64_t from = bars.number(firstBar).start;
    const uint64_t to = entries.empty() ? from : bars.number(entries.back().bar).end;
    report.tempo = chooseTempo(file, options, bars, from, to, report);
    if (triplet && !options.tempo) {
        const int beat = std::clamp((2 * report.tempo + 1) / 3, 20, 999);
        report.notices.push_back(
            format("the file counts its beats in dotted quarters: the song's beat is one, on the "
                   "triplet grid, at %d BPM (%d quarters a minute)",
                   beat, report.tempo));
        report.tempo = beat;
    }

    document.tempo = static_cast<int16_t>(report.tempo);
    std::memset(document.patterns, 0, sizeof document.patterns);
    std::memset(document.patternNames, 0, sizeof document.patternNames);
    document.clearGroove();
    for (int p = 0; p < kPatterns; ++p) {
        if (p < report.patterns) {
            const Entry& first = entries[drafts[static_cast<size_t>(p)].first];
            std::memcpy(document.patterns[p], cells[static_cast<size_t>(p)].data(), kCells);
            const std::string name =
                first.part ? format("Bar %llu part %d",
                                    static_cast<unsigned long long>(first.bar + 1), first.part + 1)
                           : format("Bar %llu", static_cast<unsigned long long>(first.bar + 1));
            std::memcpy(document.patternNames[p], name.data(),
                        std::min(name.size(), sizeof document.patternNames[p] - 1));
            document.groove[p].length = static_cast<uint8_t>(first.cells);
            document.groove[p].grid = triplet ? PatternGrid::Triplet : PatternGrid::Straight;
        } else {
            std::snprintf(document.patternNames[p], sizeof document.patternNames[p], "Pattern %d",
                          p + 1);
            if (triplet) {
                document.groove[p].grid = PatternGrid::Triplet;
                document.groove[p].length = 48;
            }
        }
    }
    std::memset(document.songVector, '0', sizeof document.songVector);
    for (size_t e = 0; e < entries.size(); ++e)
        document.songVector[e] = static_cast<char>('1' + patternOf[e]);
    document.currentPattern = 0;
    document.rebuildKeyRowMap();
    result.ok = true;
    return result;
}

std::string importSummary(const ImportReport& report) {
    const int dropped = report.droppedOutsideBars + report.droppedBeyondSong + report.droppedNoRow +
                        report.droppedSameCell + report.droppedNearest;
    std::string why;
    auto reason = [&why](int count, const char* what) {
        if (count) why += format("%s%d %s", why.empty() ? "" : ", ", count, what);
    };
    reason(report.droppedOutsideBars, "outside the bars chosen");
    reason(report.droppedBeyondSong, "past the end of the song");
    reason(report.droppedNoRow, "with no free row");
    reason(report.droppedSameCell, "on a step their row already had");
    reason(report.droppedNearest, "in bars that play the nearest pattern");
    std::string droppedText = format("%d dropped", dropped);
    if (dropped) droppedText += " (" + why + ")";
    std::string text = format(
        "%d notes read on channel %d, %d placed, %s; moved to the grid by %.1f ms on average, "
        "%.1f ms at most; %d pattern%s, %d song entr%s at %d BPM; entry 1 is bar %llu of the file",
        report.notesRead, report.channel, report.notesPlaced, droppedText.c_str(),
        report.meanShiftMs, report.largestShiftMs, report.patterns, report.patterns == 1 ? "" : "s",
        report.songEntries, report.songEntries == 1 ? "y" : "ies", report.tempo,
        static_cast<unsigned long long>(report.firstFileBar));
    if (report.velocitiesMoved)
        text += format("; %d velocit%s moved to their pattern's mean, by %d at most",
                       report.velocitiesMoved, report.velocitiesMoved == 1 ? "y" : "ies",
                       report.largestVelocityMove);
    if (report.barsNearest)
        text += format("; %d bar%s play%s the nearest pattern", report.barsNearest,
                       report.barsNearest == 1 ? "" : "s", report.barsNearest == 1 ? "s" : "");
    if (!report.rowsRenamed.empty()) {
        text += "; rows renamed:";
        for (size_t i = 0; i < report.rowsRenamed.size(); ++i)
            text += (i ? ", " : " ") + report.rowsRenamed[i];
    }
    return text;
}

}  // namespace kv
