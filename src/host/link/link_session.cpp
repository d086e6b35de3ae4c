/*
 * Joins a Link session through a maker function looked up by name in the Link module.
 */
#include "host/link/link_session.h"

#include "host/devices/module_loader.h"

namespace kv {

std::unique_ptr<LinkSession> joinLinkSession(EventWait& events, double tempo, std::string& error) {
    using Maker = LinkSession* (*)(EventWait&, double, std::string&);
    // Maker must match the signature of kolvane_link_session: the cast checks nothing.
    auto make =
        reinterpret_cast<Maker>(moduleSymbol(HostModule::Link, "kolvane_link_session", error));
    if (!make) return nullptr;
    return std::unique_ptr<LinkSession>(make(events, tempo, error));
}

}  // namespace kv
