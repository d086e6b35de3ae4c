// A save killed at any moment: the file is always the old song or the whole new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "files/pattern_file.h"
#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;

// Fills the whole grid with one velocity and puts it in a pattern name too, so a file mixing parts
// of two such songs matches neither of them.
SongDocument songWith(uint8_t velocity) {
    SongDocument song;
    std::memset(song.patterns, velocity, sizeof song.patterns);
    std::snprintf(song.patternNames[0], sizeof song.patternNames[0], "Take %d", velocity);
    return song;
}

TEST(KilledSave, TheFileIsTheOldOrTheWholeNewSongEveryTime) {
    TemporaryFolder folder;
    const SongDocument first = songWith(1), second = songWith(2);
    ASSERT_EQ(writePatternFile(first, "song.kvp"), FileOutcome::Written);
    const Bytes old = readBytes("song.kvp");
    // The second song goes to a file of its own to get its complete bytes, while song.kvp still
    // holds the first.
    ASSERT_EQ(writePatternFile(second, "new.kvp"), FileOutcome::Written);
    const Bytes fresh = readBytes("new.kvp");
    ASSERT_NE(old, fresh);

    std::mt19937 random(99);
    int sawOld = 0, sawNew = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so only the kill ends it; n = 0 writes the second
            // song, n = 1 the first, and so on.
            for (int n = 0;; ++n) writePatternFile(n % 2 ? first : second, "song.kvp");
        }
        // Waits 0 to 19999 microseconds, so the kill can land before, during or between saves.
        usleep(static_cast<useconds_t>(random() % 20000));
        kill(child, SIGKILL);
        // Once the child is reaped, nothing writes song.kvp during the read.
        waitpid(child, nullptr, 0);
        const Bytes now = readBytes("song.kvp");
        ASSERT_TRUE(now == old || now == fresh)
            << "attempt " << attempt << ": " << now.size() << " bytes of neither song";
        (now == old ? sawOld : sawNew)++;
    }
    std::printf("killed 100 saves: %d times the old song, %d times the new one\n", sawOld, sawNew);
}

}  // namespace
}  // namespace kv
