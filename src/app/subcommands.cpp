#include "app/subcommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/default_data.h"
#include "app/program.h"
#include "files/configuration.h"
#include "files/file_stream.h"
#include "files/midi_file_writer.h"
#include "files/pattern_file.h"
#include "host/data_folder.h"
#include "host/host_file.h"

namespace kv {

namespace {

constexpr const char* kExportUsage =
    "Usage: kolvane export SONG.kvp OUT.mid [--quantization 2|4|8|16] [--channel 1..16]\n"
    "\n"
    "Writes the song of a pattern file as a Standard MIDI File (format 0, one track), as\n"
    "File > midifile does, without the screen. Quantization and channel come from the options,\n"
    "else from ./kv.cfg, else 16 (1/64) and 10. An existing OUT.mid is replaced.\n"
    "\n"
    "  --quantization N   2 = 1/8, 4 = 1/16, 8 = 1/32, 16 = 1/64 note\n"
    "  --channel N        the MIDI channel of every note, 1..16\n"
    "  --help             show this text\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "kolvane export: %s\nTry 'kolvane export --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "kolvane export: %s\n", message.c_str());
    return kExitFatal;
}

// True when a file of that name (any case, as the program would find it) is already here.
bool presentHere(const char* name) {
    std::error_code error;
    return std::filesystem::exists(
        std::filesystem::symlink_status(resolveNameIgnoringCase(name), error));
}

}  // namespace

bool parseNumber(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 6) return false;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || n < low || n > high) return false;
    value = static_cast<int>(n);
    return true;
}

std::string whyUnreadable(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return "no such file";
    if (std::filesystem::is_directory(status)) return "it is a folder";
    return "permission denied or not readable";
}

bool loadSongFile(const std::string& path, SongDocument& song, std::string& error) {
    // The settings a new document would start with, when kv.cfg is here.
    song = SongDocument();
    song.quantization = 16;
    song.channel = 10;
    for (int p = 0; p < kPatterns; ++p)
        std::snprintf(song.patternNames[p], sizeof song.patternNames[p], "Pattern %d", p + 1);
    std::memset(song.songVector, '0', sizeof song.songVector);
    readConfiguration(song);
    song.correctSettings();

    // "!" alone is the chooser's cancel to the reader; typed here, it is a file name.
    std::string songName = path == "!" ? "./!" : path;
    if (readPatternFile(song, songName) != FileOutcome::Loaded) {
        error = "cannot read " + path + ": " + whyUnreadable(path);
        return false;
    }
    return true;
}

// The bytes of a shipped file of the installed data folder; empty when it is not there.
std::vector<uint8_t> installedCopy(const std::string& folder, const char* name) {
    std::vector<uint8_t> bytes;
    HostFile file;
    if (folder.empty() || !file.openForReading(folder + "/" + name)) return bytes;
    uint8_t chunk[4096];
    long got;
    // The defaults are small; a file far larger than any of them is not one.
    while ((got = file.read(chunk, sizeof chunk)) > 0 && bytes.size() < (1u << 20))
        bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < 0) bytes.clear();
    return bytes;
}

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
    int exitCode = kExitQuit;
    for (const Default& d : defaults) {
        if (presentHere(d.name)) {
            std::printf("%s is already here; left as it is\n", d.name);
            continue;
        }
        std::vector<uint8_t> installed = installedCopy(folder, d.name);
        // Both are the file as it lies on disk, line ends included.
        FileStream stream;
        stream.open(d.name, Direction::Writing, TransferMode::Raw);
        if (installed.empty())
            stream.write(d.bytes, d.size);
        else
            stream.write(installed.data(), installed.size());
        stream.close();
        if (stream.failed()) {
            std::fprintf(stderr, "kolvane: could not write %s here\n", d.name);
            exitCode = kExitFatal;
        } else {
            std::printf("wrote %s\n", d.name);
        }
    }
    return exitCode;
}

int exportCommand(const std::vector<std::string>& args) {
    std::vector<std::string> names;
    int quantization = 0, channel = 0;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kExportUsage, stdout);
            return kExitQuit;
        }
        std::string option = arg, value;
        std::string::size_type equals = arg.find('=');
        if (equals != std::string::npos) {
            option = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (option != "--quantization" && option != "--channel")
            return usageError("unknown option " + option);
        if (equals == std::string::npos) {
            if (i + 1 >= args.size()) return usageError(option + " needs a value");
            value = args[++i];
        }
        if (option == "--quantization") {
            if (!parseNumber(value, 2, 16, quantization) ||
                (quantization != 2 && quantization != 4 && quantization != 8 && quantization != 16))
                return usageError("--quantization takes 2, 4, 8 or 16, not '" + value + "'");
        } else if (!parseNumber(value, 1, 16, channel)) {
            return usageError("--channel takes 1 to 16, not '" + value + "'");
        }
    }
    if (names.size() != 2) return usageError("export needs a song file and an output file");

    SongDocument song;
    std::string error;
    if (!loadSongFile(names[0], song, error)) return failure(error);
    if (isSameFile(names[0], names[1]))
        return failure(names[1] + " is the song file itself; choose another output file");
    if (quantization) song.quantization = static_cast<int16_t>(quantization);
    if (channel) song.channel = static_cast<int16_t>(channel);

    MidiFileWriter writer;
    switch (writer.exportSong(names[1], song)) {
        case FileOutcome::NoSong:
            return failure(names[0] + ": No song vector set up!");
        case FileOutcome::Written:
            return kExitQuit;
        default:
            return failure("cannot write " + names[1]);
    }
}

}  // namespace kv
