#include "app/emergency_save.h"

#include <strings.h>

#include "files/file_stream.h"
#include "files/pattern_file.h"

namespace kv {

namespace {
constexpr const char* kNoName = "<NONAME>";
constexpr const char* kExtension = ".kvp";
constexpr int kMostSaves = 1000;  // then the last name is used again rather than none
}  // namespace

std::string emergencySaveName(const std::string& currentFileName) {
    std::string stem = currentFileName == kNoName || currentFileName.empty()
                           ? std::string("kolvane")
                           : currentFileName;
    const size_t extension = std::char_traits<char>::length(kExtension);
    if (stem.size() > extension &&
        strcasecmp(stem.c_str() + stem.size() - extension, kExtension) == 0)
        stem.resize(stem.size() - extension);
    std::string name = stem + ".save" + kExtension;
    for (int n = 1; n <= kMostSaves && fileExists(name); ++n)
        name = stem + ".save" + std::to_string(n) + kExtension;
    return name;
}

EmergencySave saveUnsavedSong(const SongDocument& document) {
    EmergencySave result;
    if (isSaved()) return result;
    result.needed = true;
    const FileState kept = fileState();
    result.name = emergencySaveName(kept.currentFileName);
    result.saved = writePatternFile(document, result.name) == FileOutcome::Written;
    fileState() = kept;
    return result;
}

}  // namespace kv
