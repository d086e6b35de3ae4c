/*
 * Checks how the data folder is looked up: the order of the candidate list built from the
 * executable's folder, the choice of the first candidate holding a kv.cfg file, and the folder
 * reported for the running binary. The fixture gives each test its own scratch tree and deletes it
 * afterwards. The search test grows one tree step by step, so its expectations depend on the order
 * of the file operations between them.
 */
#include "host/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/install_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A scratch install tree: prefix/bin and prefix/share/kolvane.
struct InstallTree : ::testing::Test {
    fs::path prefix;
    InstallTree() {
        // mkdtemp overwrites the X's in place, so this has to be a writable array.
        char pattern[] = "/tmp/kolvane-install-XXXXXX";
        prefix = ::mkdtemp(pattern);
        fs::create_directories(prefix / "bin");
    }
    ~InstallTree() override { fs::remove_all(prefix); }
    void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
};

TEST_F(InstallTree, TheInstallBesideTheExecutableComesFirstThenTheConfiguredOneThenTheBuildTree) {
    std::vector<std::string> list = dataFolderCandidates((prefix / "bin").string());
    // Stops the test before front() and back() could touch an empty list.
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.front(), (prefix / "share/kolvane").string());
    EXPECT_NE(std::find(list.begin(), list.end(), std::string(KOLVANE_DATA_DIR)), list.end());
    EXPECT_EQ(list.back(), (prefix / "bin/data").string());
}

TEST_F(InstallTree, FindsTheFirstFolderThatHoldsKvCfg) {
    std::vector<std::string> list = {(prefix / "share/kolvane").string(),
                                     (prefix / "bin/data").string()};
    EXPECT_EQ(findDataFolder(list), "");

    touch(prefix / "bin/data/kv.cfg");
    // The first candidate does not exist at this point, so the search has to pass over a missing
    // folder.
    EXPECT_EQ(findDataFolder(list), list[1]);

    // A folder named kv.cfg is no configuration file.
    fs::create_directories(prefix / "share/kolvane/kv.cfg");
    EXPECT_EQ(findDataFolder(list), list[1]);
    // The folder must go first, or touch could not create a file under the same name.
    fs::remove(prefix / "share/kolvane/kv.cfg");

    touch(prefix / "share/kolvane/kv.cfg");
    EXPECT_EQ(findDataFolder(list), list[0]);
}

TEST(ExecutableFolder, IsTheFolderOfTheRunningTestBinary) {
    std::string folder = executableFolder();
    ASSERT_FALSE(folder.empty());
    // Relies on the test binary being named kolvane_tests.
    EXPECT_TRUE(fs::exists(fs::path(folder) / "kolvane_tests"));
}

}  // namespace
}  // namespace kv
