/*
 * Finds the factory function by name in the synthesizer's module and gives the caller ownership of
 * what it makes.
 */
#include "host/sound/offline_synth.h"

#include "host/devices/module_loader.h"

namespace kv {

std::unique_ptr<OfflineSynth> makeOfflineSynth(std::string& error) {
    auto make = reinterpret_cast<OfflineSynth* (*)()>(
        moduleSymbol(HostModule::Synth, "kolvane_synth_offline", error));
    return make ? std::unique_ptr<OfflineSynth>(make()) : nullptr;
}

}  // namespace kv
