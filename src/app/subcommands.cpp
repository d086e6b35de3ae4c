/*
 * Runs the init, export and import subcommands, and holds the number parsing, song loading and
 * message helpers that are also declared for use elsewhere. Export and import share one course:
 * split the arguments, check each option's value, prepare the output, set up StopOnSignal, write
 * to the prepared path and hand the result to finishOutput. The song document gathers its content
 * in layers, from built-in values through kv.cfg to the given files, so the order of the reads
 * decides which setting wins. Messages about errors go to standard error, since standard output
 * may be carrying the file itself.
 */
#include "app/subcommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/default_data.h"
#include "app/option_parser.h"
#include "app/program.h"
#include "files/configuration.h"
#include "files/file_stream.h"
#include "files/instrument_table.h"
#include "files/midi_file_reader.h"
#include "files/midi_file_writer.h"
#include "files/output_target.h"
#include "files/pattern_file.h"
#include "files/song_import.h"
#include "host/data_folder.h"
#include "host/file_checks.h"
#include "host/host_file.h"
#include "host/stop_on_signal.h"

namespace kv {

namespace {

// The choices and ranges repeat those tested in exportCommand, so a change to either has to be
// made in both.
constexpr const char* kExportUsage =
    "Usage: kolvane export SONG.kvp OUT.mid [--quantization 2|4|8|16] [--channel 1..16]\n"
    "                     [--all-rows] [--force]\n"
    "\n"
    "Writes the song of a pattern file as a Standard MIDI File (format 0, one track), as\n"
    "File > midifile does, without the screen. Quantization and channel come from the options,\n"
    "else from ./kv.cfg, else 16 (1/64) and 10. OUT.mid - writes to standard output. An\n"
    "existing OUT.mid is replaced when it is a Standard MIDI File; it is never the song itself.\n"
    "\n"
    "  --quantization N   2 = 1/8, 4 = 1/16, 8 = 1/32, 16 = 1/64 note\n"
    "  --channel N        the MIDI channel of every note, 1..16\n"
    "  --all-rows         write muted rows too (and rows a solo silences); without it the\n"
    "                     file holds what plays\n"
    "  --force            replace an OUT.mid that is not a Standard MIDI File\n"
    "  --help             show this text\n";

// Bad usage of a subcommand ("export", "import"): the message and where help is.
int usageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "kolvane %s: %s\nTry 'kolvane %s --help' for more information.\n", command,
                 message.c_str(), command);
    return kExitUsage;
}

// A subcommand that could not do its work.
int failure(const char* command, const std::string& message) {
    std::fprintf(stderr, "kolvane %s: %s\n", command, message.c_str());
    return kExitFatal;
}

// True when a file of that name (any case, as the program would find it) is already here.
bool presentHere(const char* name) {
    std::error_code error;
    // symlink_status looks at a link itself, so a link whose target is gone still counts as
    // present and is not written through. With the error code passed, a failed lookup does not
    // throw; a status that cannot be determined counts as not present.
    return std::filesystem::exists(
        std::filesystem::symlink_status(resolveNameIgnoringCase(name), error));
}

}  // namespace

namespace {

// An optional sign, then digits with at most one point among or before them (when fraction is
// allowed), and at least one digit.
bool isDecimal(const std::string& text, bool fraction) {
    // The sign is stepped over here, so a later one is refused by the loop. With fraction allowed
    // "+.5" and "5." pass, while "-", "." and "1.2.3" do not; the first two of those fail for want
    // of a digit.
    size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digits = true;
        } else if (text[i] == '.' && fraction && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace

bool parseNumber(const std::string& text, int low, int high, int& value) {
    // Six characters at most, sign included, keep strtol far from overflow: "999999" is the
    // largest value it can see. Leading zeros count towards the length, so "000016" is 16 but
    // "0000016" is refused. isDecimal comes first because strtol itself would skip leading spaces.
    if (text.empty() || text.size() > 6 || !isDecimal(text, false)) return false;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || n < low || n > high) return false;
    // Written on success only, so a caller's default survives a refused text.
    value = static_cast<int>(n);
    return true;
}

bool parseDecimal(const std::string& text, double low, double high, double& value) {
    if (text.size() > 32 || !isDecimal(text, true)) return false;
    char* end = nullptr;
    const double n = std::strtod(text.c_str(), &end);
    // The end test refuses a number that strtod read only in part, as "2.5" would be under a
    // locale whose decimal mark is a comma. The range test is phrased so that a NaN would fail it
    // too.
    if (*end != '\0' || !(n >= low && n <= high)) return false;
    value = n;
    return true;
}

std::vector<std::string> withSettingsFile(std::vector<std::string> inputs) {
    // The list is the function's own copy, so the caller's is not changed. The name is resolved
    // first so that a KV.CFG in the folder is the one listed.
    inputs.push_back(resolveNameIgnoringCase(kConfigurationName));
    return inputs;
}

std::string stoppedOutcome(const OutputTarget& output) {
    if (output.toStandardOutput) return "standard output did not get the whole file";
    // nameInUse is asked at the time of the call, and the text stays as it is from then on. It
    // therefore has to be built before the command writes, as exportCommand and importCommand do;
    // built later, it could take the new output for an earlier file.
    return nameInUse(output.named) ? output.named + " is as it was"
                                   : "no " + output.named + " was written";
}

std::string whyUnreadable(const std::string& path) {
    HostFile file;
    // Opens the file a second time just to learn the reason. If that succeeds, the trouble lay in
    // the reading and not in the opening, which leaves only the general wording.
    return file.openForReading(path) ? "not readable" : file.whyNotOpened();
}

bool loadSongFile(const std::string& path, SongDocument& song, std::string& error) {
    // The settings a new document would start with, when kv.cfg is here.
    song = SongDocument();
    // These two must be set before readConfiguration, which replaces them when there is a kv.cfg;
    // set after it, they would override the user's settings.
    song.quantization = 16;
    song.channel = 10;
    for (int p = 0; p < kPatterns; ++p)
        std::snprintf(song.patternNames[p], sizeof song.patternNames[p], "Pattern %d", p + 1);
    // Fills the vector with the character '0', not with zero bytes.
    std::memset(song.songVector, '0', sizeof song.songVector);
    // The outcome is not looked at: a song loads without a kv.cfg, on the values set above.
    readConfiguration(song);
    song.correctSettings();

    GrooveRead groove = GrooveRead::None;
    if (readPatternFile(song, path, &groove) != FileOutcome::Loaded) {
        error = "cannot read " + path + ": " + whyUnreadable(path);
        return false;
    }
    // Groove trouble is only a warning: the song itself was loaded, so the caller still gets true
    // and carries on.
    if (groove == GrooveRead::Unreadable)
        std::fprintf(stderr,
                     "kolvane: %s: Groove settings not readable! Its patterns play straight, "
                     "every row heard\n",
                     path.c_str());
    return true;
}

// The bytes of a shipped file of the installed data folder; empty when it is not there.
std::vector<uint8_t> installedCopy(const std::string& folder, const char* name) {
    std::vector<uint8_t> bytes;
    HostFile file;
    // A file that cannot be opened and an empty one look the same to the caller: no bytes.
    if (folder.empty() || !file.openForReading(folder + "/" + name)) return bytes;
    uint8_t chunk[4096];
    long got;
    // The defaults are small; a file far larger than any of them is not one.
    while ((got = file.read(chunk, sizeof chunk)) > 0 && bytes.size() < (1u << 20))
        bytes.insert(bytes.end(), chunk, chunk + got);
    // A read error drops what came before it, so that initCommand does not write the first part of
    // a file as if it were whole.
    if (got < 0) bytes.clear();
    return bytes;
}

namespace {

// Writes a file here unless one of that name (in any case) is already here; false when it
// could not be written.
bool writeHereOnce(const std::string& name, const uint8_t* bytes, size_t size) {
    // A file already here counts as success, so init can be run again without harm to edited files
    // and without an error exit. The test ignores case: a KV.CFG keeps kv.cfg from being written.
    if (presentHere(name.c_str())) {
        std::printf("%s is already here; left as it is\n", name.c_str());
        return true;
    }
    // The file as it lies on disk, line ends included.
    FileStream stream;
    stream.open(name, Direction::Writing, TransferMode::Raw);
    stream.write(bytes, size);
    stream.close();
    // Asked once, after close, to cover opening, writing and closing together; data still buffered
    // may fail to reach the disk only at the close.
    if (stream.failed()) {
        std::fprintf(stderr, "kolvane: could not write %s here\n", name.c_str());
        return false;
    }
    std::printf("wrote %s\n", name.c_str());
    return true;
}

}  // namespace

int initCommand() {
    struct Default {
        const char* name;
        const unsigned char* bytes;
        size_t size;
    } defaults[] = {
        {"kv.cfg", kDefaultConfiguration, kDefaultConfigurationSize},
        {"kv2.lgo", kDefaultStartScreen, kDefaultStartScreenSize},
    };
    // The installed defaults (which an administrator may have changed) come first; the copies
    // built into the program serve where there is no install.
    const std::string folder = findDataFolder();
    // Turned to kExitFatal by any file that fails, and never turned back. The loops go on after a
    // failure, so one bad file does not keep the others from being written.
    int exitCode = kExitQuit;
    for (const Default& d : defaults) {
        std::vector<uint8_t> installed = installedCopy(folder, d.name);
        // An empty result selects the built-in bytes, so a missing, unreadable or empty installed
        // copy all end in the same fallback.
        bool ok = installed.empty() ? writeHereOnce(d.name, d.bytes, d.size)
                                    : writeHereOnce(d.name, installed.data(), installed.size());
        if (!ok) exitCode = kExitFatal;
    }
    // The demo songs and instrument tables of the install, so File > load has something to show.
    if (folder.empty()) {
        // Having no install is no error here: the exit code is still the one the two defaults
        // earned.
        std::printf("no installed demo songs found\n");
        return exitCode;
    }
    for (const char* wildcard : {"*.kvp", "*.kbr"}) {
        for (const std::string& name : listMatchingFiles(wildcard, folder)) {
            std::vector<uint8_t> bytes = installedCopy(folder, name.c_str());
            // Songs and tables have no built-in copy to fall back on, so here an empty read is a
            // failure, unlike for the defaults above.
            if (bytes.empty() || !writeHereOnce(name, bytes.data(), bytes.size()))
                exitCode = kExitFatal;
        }
    }
    return exitCode;
}

int exportCommand(const std::vector<std::string>& args) {
    SubcommandArguments a;
    // At --help the split stops with an empty problem and perhaps no names yet. That is why help
    // is answered before the names are counted; otherwise "export --help" would be refused for
    // lacking two files.
    const std::string problem =
        splitArguments(args, {"--force", "--all-rows"}, {"--quantization", "--channel"}, a);
    if (a.help) {
        std::fputs(kExportUsage, stdout);
        return kExitQuit;
    }
    if (!problem.empty()) return usageError("export", problem);
    // Zero stands for "not given". The lower limits below, 2 and 1, keep any accepted value from
    // being zero.
    int quantization = 0, channel = 0;
    // Values are taken in the order given, so the last of a repeated option wins, though an
    // earlier bad one is still refused. splitArguments lets only the two listed options through,
    // so whatever is not --quantization is --channel.
    for (const auto& [option, value] : a.values) {
        if (option == "--quantization") {
            if (!parseNumber(value, 2, 16, quantization) ||
                (quantization != 2 && quantization != 4 && quantization != 8 && quantization != 16))
                return usageError("export",
                                  "--quantization takes 2, 4, 8 or 16, not '" + value + "'");
        } else if (!parseNumber(value, 1, 16, channel)) {
            return usageError("export", "--channel takes 1 to 16, not '" + value + "'");
        }
    }
    const std::vector<std::string>& names = a.names;
    const bool force = a.has("--force");
    if (names.size() != 2)
        return usageError("export", "export needs a song file and an output file");

    SongDocument song;
    std::string error;
    if (!loadSongFile(names[0], song, error)) return failure("export", error);
    // Applied after the load, so that an option outranks both kv.cfg and the song file.
    if (quantization) song.quantization = static_cast<int16_t>(quantization);
    if (channel) song.channel = static_cast<int16_t>(channel);

    OutputTarget output =
        prepareOutput(names[1], withSettingsFile({names[0]}), kMidiFileOutput, force);
    if (!output.refusal.empty()) return failure("export", output.refusal);
    // Set up once the output is prepared, because the message describes it, and before the first
    // write, so that a signal during the export is reported. The object has to live until the
    // function returns.
    StopOnSignal stop("kolvane export: the export was stopped by ", "; " + stoppedOutcome(output));
    MidiFileWriter writer;
    writer.allRows = a.has("--all-rows");
    FileOutcome outcome = writer.exportSong(output.path, song);
    // Called for a failed export as well, with false, and therefore ahead of the switch that
    // chooses the message.
    if (!finishOutput(output, outcome == FileOutcome::Written))
        return failure("export", "cannot write the MIDI file to standard output");
    switch (outcome) {
        case FileOutcome::NoSong:
            return failure("export", names[0] + ": No song vector set up!");
        case FileOutcome::Written:
            return kExitQuit;
        default:
            return failure("export", "cannot write " + names[1]);
    }
}

namespace {

// The limits repeat those checked in importCommand. The defaults quoted are not set there: they
// come from ImportOptions and have to be kept in step with it.
constexpr const char* kImportUsage =
    "Usage: kolvane import IN.mid OUT.kvp [--channel N] [--track N]\n"
    "                      [--table FILE.kbr] [--tempo N|most-used] [--bars A-B]\n"
    "                      [--velocity-tolerance N] [--nearest-cells N] [--force]\n"
    "\n"
    "Makes a pattern file of the drum part of a Standard MIDI File (format 0 or 1),\n"
    "the way back from kolvane export. Bars are the file's own, as its time\n"
    "signatures give them: a bar of 4/4 is a pattern of 64 steps of 1/64, one of 3/4\n"
    "48, 7/8 56; a file in 6/8, 9/8 or 12/8 counts dotted quarters on the triplet\n"
    "grid; a bar longer than a pattern takes an entry for each 64 steps. Every\n"
    "note-on goes to the nearest step. The song starts at the bar of the first drum\n"
    "note; bars with the same hits, their velocities near, share a pattern (at most\n"
    "8; past them a bar plays the nearest pattern when few steps differ), and the\n"
    "song lists the bars in order (at most 30). Each key plays in the row that has it\n"
    "in the instrument table; a key with no row takes the row of a near sound the\n"
    "song does not use, else a row that has no notes. What was read, placed and\n"
    "dropped is told on standard error. OUT.kvp is written whole or not at all,\n"
    "never over IN.mid or the table; OUT.kvp - writes to standard output.\n"
    "\n"
    "  --channel N      the MIDI channel of the drums, 1..16 (default: 10)\n"
    "  --track N        take the notes of track N only, counted from 1 (default:\n"
    "                   every track, merged)\n"
    "  --table FILE.kbr the instrument rows to map keys to (default: those of\n"
    "                   ./kv.cfg, else the built-in General MIDI kit)\n"
    "  --tempo N        the song's tempo, 20..999 (default: the file's tempo at the\n"
    "                   first bar imported, else 120); most-used takes the tempo\n"
    "                   most of the imported bars play at\n"
    "  --bars A-B       import only bars A to B of the file, counted as the file's\n"
    "                   time signatures count them (A- : from bar A on)\n"
    "  --velocity-tolerance N\n"
    "                   bars share a pattern when their velocities differ by at most\n"
    "                   N, 0..127 (default: 12; 0: only equal bars)\n"
    "  --nearest-cells N\n"
    "                   past the 8th pattern, a new bar plays the nearest pattern\n"
    "                   when at most N steps differ, 0..1600 (default: 4; 0: never)\n"
    "  --force          replace OUT.kvp when it exists\n"
    "  --help           show this text\n";

// "A-B", "A-" or "A", bars counted from 1.
bool parseBars(const std::string& text, int& first, int& last) {
    // The cut is at the first dash, so "-5" leaves an empty first number and is refused. "3-7"
    // gives 3 and 7, and "5" gives 5 and 5.
    std::string::size_type dash = text.find('-');
    if (dash == std::string::npos) {
        if (!parseNumber(text, 1, 99999, first)) return false;
        last = first;
        return true;
    }
    if (!parseNumber(text.substr(0, dash), 1, 99999, first)) return false;
    if (dash + 1 == text.size()) {
        // Zero marks an open end: "5-" gives 5 and 0. No typed last bar can be mistaken for it, as
        // both numbers must be at least 1.
        last = 0;
        return true;
    }
    // The first bar is the lower limit for the last, which refuses "7-3" with no test of its own.
    return parseNumber(text.substr(dash + 1), first, 99999, last);
}

// The instrument rows of the kv.cfg built into the program: the file with its DOS line ends
// taken out, the tempo (2 bytes) and then the 26 slots.
void useBuiltInInstruments(SongDocument& song) {
    std::vector<uint8_t> fields;
    for (size_t i = 0; i < kDefaultConfigurationSize; ++i) {
        // Only a 0x0D directly before a 0x0A is dropped, and the 0x0A stays: 41 0D 0A 42 becomes
        // 41 0A 42. A 0x0D elsewhere is kept as data. Leaving the pairs in would shift every later
        // byte away from its slot.
        if (kDefaultConfiguration[i] == 0x0D && i + 1 < kDefaultConfigurationSize &&
            kDefaultConfiguration[i + 1] == 0x0A)
            continue;
        fields.push_back(kDefaultConfiguration[i]);
    }
    // With too few bytes the song's instruments stay as they were, instead of the copy reading
    // past the end. The rows are copied as raw memory, so their layout in SongDocument must match
    // the file's byte for byte.
    if (fields.size() >= 2 + sizeof song.instruments)
        std::memcpy(song.instruments, fields.data() + 2, sizeof song.instruments);
}

}  // namespace

int importCommand(const std::vector<std::string>& args) {
    SubcommandArguments a;
    const std::string problem =
        splitArguments(args, {"--force"},
                       {"--channel", "--track", "--table", "--tempo", "--bars",
                        "--velocity-tolerance", "--nearest-cells"},
                       a);
    if (a.help) {
        std::fputs(kImportUsage, stdout);
        return kExitQuit;
    }
    if (!problem.empty()) return usageError("import", problem);
    // An option that is not given leaves its field as ImportOptions starts it.
    ImportOptions options;
    std::string table;
    for (const auto& [option, value] : a.values) {
        if (option == "--channel") {
            if (!parseNumber(value, 1, 16, options.channel))
                return usageError("import", "--channel takes 1 to 16, not '" + value + "'");
        } else if (option == "--track") {
            if (!parseNumber(value, 1, 65535, options.track))
                return usageError("import", "--track takes 1 to 65535, not '" + value + "'");
        } else if (option == "--tempo") {
            if (value == "most-used")
                options.mostUsedTempo = true;
            else if (!parseNumber(value, 20, 999, options.tempo))
                return usageError("import",
                                  "--tempo takes 20 to 999 or most-used, not '" + value + "'");
        } else if (option == "--velocity-tolerance") {
            if (!parseNumber(value, 0, 127, options.velocityTolerance))
                return usageError("import",
                                  "--velocity-tolerance takes 0 to 127, not '" + value + "'");
        } else if (option == "--nearest-cells") {
            // The limit is computed but the message and kImportUsage spell it out as 1600; a
            // change to kRows or kSteps has to reach both texts.
            if (!parseNumber(value, 0, kRows * kSteps, options.nearestCells))
                return usageError("import", "--nearest-cells takes 0 to 1600, not '" + value + "'");
        } else if (option == "--bars") {
            if (!parseBars(value, options.firstBar, options.lastBar))
                return usageError("import",
                                  "--bars takes A-B with 1 <= A <= B, not '" + value + "'");
        } else if (value.empty()) {
            // What remains is --table, given as "--table=" or with an empty argument. The other
            // options need no such test, as parseNumber and parseBars refuse empty text
            // themselves.
            return usageError("import", "--table needs an instrument table file");
        } else {
            table = value;
        }
    }
    const std::vector<std::string>& names = a.names;
    const bool force = a.has("--force");
    if (names.size() != 2)
        return usageError("import", "import needs a MIDI file and an output file");
    const std::string& in = names[0];
    const std::string& out = names[1];

    // The song is never written over what it is made of (the MIDI file, the table), under any
    // name, nor over anything but a regular file; "-" is standard output. Any existing file is
    // replaced only when asked.
    // kv.cfg is read for its rows when no table is given, and for its settings either way.
    std::vector<std::string> inputs = withSettingsFile({in});
    if (!table.empty()) inputs.push_back(table);
    // Done before any input is read, so a refused output ends the command before the work of the
    // import.
    const OutputTarget output = prepareOutput(out, inputs, kAnyOutput, force);
    if (!output.refusal.empty()) return failure("import", output.refusal);
    // Stricter than export, which needs no --force to replace a Standard MIDI File: here any name
    // in use needs it.
    if (!output.toStandardOutput && !force && nameInUse(out))
        return failure("import", out + " exists; --force replaces it");
    StopOnSignal stop("kolvane import: the import was stopped by ", "; " + stoppedOutcome(output));

    // The rows to map keys to: the table given, else those of ./kv.cfg, else the built-in kit.
    // A table given by name is a table: a song or any other file would be read as rows.
    if (!table.empty() && kindOfFile(table) == FileKind::Regular &&
        fileSize(table) != kInstrumentTableSize)
        return failure("import", table + " is not an instrument table (a table is " +
                                     std::to_string(kInstrumentTableSize) + " bytes, it has " +
                                     std::to_string(fileSize(table)) + ")");

    SongDocument song;
    // Each source overrides the one before: built-in rows, then kv.cfg, then the table. A failed
    // kv.cfg read is passed over because the built-in rows are already in place, while a table
    // asked for by name must load or the import ends.
    useBuiltInInstruments(song);
    readConfiguration(song);
    if (!table.empty() && readInstrumentTable(song, table) != FileOutcome::Loaded)
        return failure("import", "cannot read " + table + ": " + whyUnreadable(table));

    MidiReadResult file = readMidiFile(in);
    if (!file.ok) return failure("import", in + ": " + file.error);
    // The song goes in with its instrument rows filled, since keys are mapped to them, and comes
    // back as the document to write. The rows must therefore be final by this point.
    ImportResult imported = importSong(file.contents, options, song);
    // Printed before the result is tested, so the notices are seen for a failed import too and can
    // help explain it.
    for (const std::string& notice : imported.report.notices)
        std::fprintf(stderr, "kolvane import: %s\n", notice.c_str());
    if (!imported.ok) return failure("import", in + ": " + imported.error);
    const bool written = writePatternFile(song, output.path) == FileOutcome::Written;
    // Told of success or failure alike, so it comes before the test of `written` below.
    if (!finishOutput(output, written))
        return failure("import", "cannot write the pattern file to standard output");
    if (!written) return failure("import", "cannot write " + out + "; nothing was written");
    // The summary goes to standard error because with "-" as OUT.kvp standard output holds the
    // pattern file, which extra text would spoil.
    std::fprintf(stderr, "kolvane import: wrote %s: %s\n", out.c_str(),
                 importSummary(imported.report).c_str());
    return kExitQuit;
}

}  // namespace kv
