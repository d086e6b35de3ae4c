// Saving into a full file system and into a read-only folder: message 11, the old file intact,
// the marker and the file name unchanged, nothing left behind. The folder is a small tmpfs of a
// mount namespace of the test's own (as root, or in a user namespace); where neither can be had
// the test is skipped, and the file-size limit tests of the files area stand in for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "app/commands.h"
#include "editor/program_fixture.h"
#include "files/configuration.h"
#include "files/pattern_file.h"
#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;

// A mount namespace of this process's own, so its mounts vanish with it.
bool ownMountNamespace(std::string& why) {
    static int done = -1;
    if (done >= 0) return done == 1;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = std::string("no mount namespace: ") + std::strerror(errno);
            done = 0;
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("cannot make the mounts private: ") + std::strerror(errno);
        done = 0;
        return false;
    }
    done = 1;
    return true;
}

struct FullDisk : CommandFixture {
    std::filesystem::path disk;
    bool mounted = false;

    void SetUp() override {
        std::string why;
        if (!ownMountNamespace(why)) GTEST_SKIP() << why;
        disk = folder.path / "disk";
        std::filesystem::create_directory(disk);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
        std::filesystem::copy_file("kv.cfg", disk / "kv.cfg");
        std::filesystem::current_path(disk);
        // A saved song with unsaved changes, and a song to export.
        document().songVector[0] = '1';
        ASSERT_EQ(writePatternFile(document(), "song.kvp"), FileOutcome::Written);
        document().patterns[0][0][0] = 99;
        program.showModified(true);
    }
    void TearDown() override {
        std::filesystem::current_path(folder.path);
        if (mounted) umount2(disk.c_str(), MNT_DETACH);
    }
    /// Fills the file system to the last byte.
    void fill() {
        int fd = open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    bool shown(const char* what) const {
        for (int line = 1; line <= kScreenLines; ++line)
            if (shownText(line, 1, kScreenColumns).find(what) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(disk))
            found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }
    /// Every save fails with message 11 and changes nothing.
    void expectEverySaveRefused() {
        const Bytes song = readBytes("song.kvp");
        const Bytes defaults = readBytes("kv.cfg");
        const std::vector<std::string> before = names();
        struct Case {
            CommandCode code;
            const char* keys;
        } cases[] = {
            {command::SavePatternFile, " "},
            {command::SavePatternFileAs, "other\r "},
            {command::SaveInstrumentTable, "kit\r "},
            {command::ExportMidiFile, "tune\r "},
            {command::SaveDefaults, " "},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.code);
            ASSERT_TRUE(execute(c.code, c.keys));
            EXPECT_TRUE(shown("  Could not write the file!"));
            EXPECT_EQ(program.document.file.modifiedMarker, '*');
            EXPECT_STREQ(program.document.file.currentFileName, "song.kvp");
            EXPECT_EQ(names(), before);  // no new file, no temporary left behind
        }
        EXPECT_EQ(readBytes("song.kvp"), song);
        EXPECT_EQ(readBytes("kv.cfg"), defaults);
    }
};

TEST_F(FullDisk, AFullFileSystemRefusesEverySaveAndKeepsTheOldFiles) {
    program.document.file.setCurrentFileName("song.kvp");
    fill();
    expectEverySaveRefused();
    // With room again the song saves.
    std::remove("filler");
    ASSERT_TRUE(execute(command::SavePatternFile));
    EXPECT_EQ(program.document.file.modifiedMarker, ' ');
    EXPECT_EQ(readBytes("song.kvp").size(), kPatternFileSize);
}

TEST_F(FullDisk, AReadOnlyFolderRefusesEverySaveAndKeepsTheOldFiles) {
    program.document.file.setCurrentFileName("song.kvp");
    ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    expectEverySaveRefused();
}

}  // namespace
}  // namespace kv
