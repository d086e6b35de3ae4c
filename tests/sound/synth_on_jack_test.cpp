// The synthesizer with its audio on the test's JACK server.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <stdlib.h>

#include <string>

#include "host/sound/synth_midi_device.h"
#include "support/jack_server.h"
#include "support/memory_midi_device.h"

namespace kv {
namespace {

// The driver may run the audio callback before its creation returns; a start must never crash
// on it, however often it is tried. Each start plays a note and finds its audio ports.
TEST(SynthMidiDevice, StartsOnAJackServerFiftyTimes) {
    JackTestServer server;
    ASSERT_NO_FATAL_FAILURE(server.start());
    // No desktop sound server and no sound card: the audio goes to JACK.
    setenv("PULSE_SERVER", "unix:/nonexistent-kolvane-test", 1);
    for (int i = 0; i < 50; ++i) {
        SynthMidiDevice device("", "");
        std::string error;
        ASSERT_TRUE(device.open(error)) << "start " << i << ": " << error;
        ASSERT_EQ(device.audioDriver(), "jack") << "start " << i;
        EXPECT_TRUE(sendFramed(device, {0x99, 36, 100}, std::nullopt));
        const char** ports =
            jack_get_ports(server.watcher, "Kolvane", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        EXPECT_NE(ports, nullptr) << "start " << i << ": no audio ports of the synthesizer";
        if (ports) jack_free(ports);
        device.close();
    }
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace kv
