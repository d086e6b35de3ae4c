#include "files/pattern_file.h"

#include "files/file_stream.h"

namespace kv {

FileOutcome readPatternFile(SongDocument& document, const std::string& name) {
    FileStream stream;
    stream.open(name, Direction::Reading, TransferMode::Raw);
    if (stream.failed()) return FileOutcome::NotFound;
    // A short file fills what it reaches; the load goes on as after a whole one.
    stream.read(&document.tempo, sizeof document.tempo);
    stream.read(document.patternNames, sizeof document.patternNames);
    stream.read(document.patterns, sizeof document.patterns);
    stream.read(document.instruments, sizeof document.instruments);
    stream.read(document.songVector, sizeof document.songVector);
    stream.close();
    document.rebuildKeyRowMap();
    document.currentPattern = 0;
    return FileOutcome::Loaded;
}

FileOutcome writePatternFile(const SongDocument& document, const std::string& name) {
    FileStream stream;
    stream.open(name, Direction::Writing, TransferMode::Raw);
    stream.write(&document.tempo, sizeof document.tempo);
    stream.write(document.patternNames, sizeof document.patternNames);
    stream.write(document.patterns, sizeof document.patterns);
    stream.write(document.instruments, sizeof document.instruments);
    stream.write(document.songVector, sizeof document.songVector);
    stream.close();
    if (stream.failed()) return FileOutcome::WriteFailed;
    return FileOutcome::Written;
}

}  // namespace kv
