// The sound libraries are mapped only when a device asks for them: the program on its first
// screen, and what it says when a module is not there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "robust/pty_session.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The shared libraries a running process has mapped, by file name.
std::vector<std::string> mappedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
        size_t slash = line.find('/');
        if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
        std::string name = fs::path(line.substr(slash)).filename().string();
        if (std::find(libraries.begin(), libraries.end(), name) == libraries.end())
            libraries.push_back(name);
    }
    return libraries;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += n + " ";
    return text;
}

// With --midi none and raw: the first screen comes up without FluidSynth, JACK or what they
// pull in (a sound server's client, the display libraries, GLib); the synthesizer's device maps
// them once it opens.
TEST(HostModules, OnlyASoundDeviceMapsTheSoundLibraries) {
    TemporaryFolder folder;
    for (const char* name : {"kv.cfg", "kv2.lgo"})
        fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
    robust::MidiPty midi;
    struct Case {
        std::vector<std::string> args;
        bool sound;
    } cases[] = {
        {{"--midi", "none"}, false},
        {{"--midi", "raw:" + midi.path}, false},
        {{"--midi", "synth:" + (folder.path / "out.wav").string()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        robust::PtySession session;
        ASSERT_TRUE(session.start(folder.path, c.args));
        ASSERT_TRUE(session.waitFor("Press any key"));
        std::vector<std::string> libraries = mappedLibraries(session.pid);
        bool fluid = false, jack = false, pulledIn = false;
        for (const std::string& name : libraries) {
            fluid |= name.rfind("libfluidsynth", 0) == 0;
            jack |= name.rfind("libjack", 0) == 0;
            for (const char* other : {"libpulse", "libSDL2", "libX11", "libglib"})
                pulledIn |= name.rfind(other, 0) == 0;
        }
        EXPECT_EQ(fluid, c.sound) << joined(libraries);
        EXPECT_EQ(jack, c.sound) << "(the synthesizer library pulls JACK in) " << joined(libraries);
        if (!c.sound) {
            EXPECT_FALSE(pulledIn) << joined(libraries);
            EXPECT_LE(libraries.size(), 12u) << joined(libraries);
        }
    }
}

// The ALSA sequencer is opened without ALSA's whole configuration, whose hooks load the plugin of
// a sound server when one is installed (and its client library, and the display libraries): the
// libraries the program loads while it opens the device, as the dynamic loader reports them,
// whether a sequencer is there to open or not.
TEST(HostModules, TheSequencerLoadsNoSoundServerPlugin) {
    TemporaryFolder folder;
    for (const char* name : {"kv.cfg", "kv2.lgo"})
        fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
    const fs::path log = folder.path / "loader";
    setenv("LD_DEBUG", "files", 1);
    setenv("LD_DEBUG_OUTPUT", log.c_str(), 1);
    robust::PtySession session;
    const bool started = session.start(folder.path, {"--midi", "alsa"});
    unsetenv("LD_DEBUG");
    unsetenv("LD_DEBUG_OUTPUT");
    ASSERT_TRUE(started);
    const pid_t pid = session.pid;
    // The first screen, or the device's failure on a machine without a sequencer.
    for (int i = 0; i < 100 && session.output.find("Press any key") == std::string::npos &&
                    session.output.find("MPU not present!") == std::string::npos;
         ++i)
        session.waitFor("Press any key", 100);
    std::ifstream in(log.string() + "." + std::to_string(pid));
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_NE(text.str().find("file=libasound"), std::string::npos) << text.str();
    for (const char* library : {"libasound_module", "libpulse", "libjack", "libX11", "libglib"})
        EXPECT_EQ(text.str().find(std::string("file=") + library), std::string::npos)
            << library << " was loaded";
}

// A program installed without its modules runs with the other devices and says what is missing.
TEST(HostModules, AMissingModuleIsNamed) {
    TemporaryFolder folder;
    fs::copy_file(KOLVANE_BINARY, folder.path / "kolvane");
    fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / "rock.kvp", folder.path / "rock.kvp");
    std::string command =
        "KOLVANE_MODULES=/nonexistent ./kolvane render rock.kvp out.wav 2>err.txt";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream err("err.txt");
    std::stringstream text;
    text << err.rdbuf();
    EXPECT_NE(text.str().find("the synthesizer is not installed (no libkolvane-synth.so)"),
              std::string::npos)
        << text.str();
    status = std::system("KOLVANE_MODULES=/nonexistent ./kolvane --list-midi >list.txt 2>&1");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream list("list.txt");
    std::stringstream listed;
    listed << list.rdbuf();
    EXPECT_NE(listed.str().find("Synthesizer (synth): not available"), std::string::npos)
        << listed.str();
    EXPECT_NE(listed.str().find("JACK MIDI ports: not available"), std::string::npos)
        << listed.str();
}

}  // namespace
}  // namespace kv
