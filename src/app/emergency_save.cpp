#include "app/emergency_save.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "files/pattern_file.h"
#include "host/file_checks.h"

namespace kv {

namespace {
constexpr const char* kNoName = "<NONAME>";
constexpr const char* kExtension = ".kvp";
constexpr int kMostSaves = 1000;  // then the last name is used again rather than none
// The length of the UTF-8 character at a position that is neither a C1 control nor malformed,
// or 0.
size_t printableUtf8Length(const std::string& s, size_t at) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (length == 0 || at + length > s.size()) return 0;
    uint32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char follow = static_cast<unsigned char>(s[at + k]);
        if ((follow & 0xC0) != 0x80) return 0;
        code = code << 6 | (follow & 0x3F);
    }
    if (code <= 0x9F || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
    return length;
}

}  // namespace

std::string printableName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += name[i++];
            continue;
        }
        if (size_t length = c >= 0x80 ? printableUtf8Length(name, i) : 0) {
            out.append(name, i, length);
            i += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
        ++i;
    }
    return out;
}

namespace {

// The first free name of a rescue with a stem: "stem.save.kvp", "stem.save1.kvp", ... A name
// held by anything (a file, a folder, a FIFO, a dangling link) is taken.
std::string freeSaveName(const std::string& stem) {
    std::string name = stem + ".save" + kExtension;
    for (int n = 1; n <= kMostSaves && nameInUse(name); ++n)
        name = stem + ".save" + std::to_string(n) + kExtension;
    return name;
}

std::string folderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string emergencySaveName(const std::string& currentFileName) {
    std::string stem = currentFileName == kNoName || currentFileName.empty()
                           ? std::string("kolvane")
                           : currentFileName;
    const size_t extension = std::char_traits<char>::length(kExtension);
    if (stem.size() > extension &&
        strcasecmp(stem.c_str() + stem.size() - extension, kExtension) == 0)
        stem.resize(stem.size() - extension);
    return freeSaveName(stem);
}

std::vector<std::string> emergencySaveNames(const std::string& currentFileName, const char* home,
                                            const char* temporary) {
    std::vector<std::string> names{emergencySaveName(currentFileName)};
    // A name too long to add to, or a folder that takes no new file: a short name there, then
    // one in the home folder.
    std::string there = freeSaveName(folderOf(currentFileName) + "kolvane");
    if (there != names.front()) names.push_back(there);
    if (home && *home) names.push_back(freeSaveName(std::string(home) + "/kolvane"));
    // A read-only folder and no home (a service, a container): the temporary folder, which
    // every user may write, rather than losing the edits.
    names.push_back(
        freeSaveName(std::string(temporary && *temporary ? temporary : "/tmp") + "/kolvane"));
    return names;
}

EmergencySave saveUnsavedSong(const SongDocument& document) {
    EmergencySave result;
    if (document.file.isSaved()) return result;
    result.needed = true;
    for (const std::string& name : emergencySaveNames(document.file.currentFileName,
                                                      std::getenv("HOME"), std::getenv("TMPDIR"))) {
        result.name = name;
        result.saved = writePatternFile(document, name) == FileOutcome::Written;
        if (result.saved) break;
    }
    return result;
}

}  // namespace kv
