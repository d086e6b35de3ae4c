/*
 * Finds the JACK module's exported maker function by name, calls it with the clock and gives the
 * caller ownership of the new client.
 */
#include "host/jack/jack_transport.h"

#include "host/devices/module_loader.h"

namespace kv {

std::unique_ptr<JackTransportClient> makeJackTransport(Clock& clock, std::string& error) {
    using Maker = JackTransportClient* (*)(Clock&);
    auto make = reinterpret_cast<Maker>(
        moduleSymbol(HostModule::Jack, "kolvane_jack_transport", error));
    if (!make) return nullptr;
    return std::unique_ptr<JackTransportClient>(make(clock));
}

}  // namespace kv
