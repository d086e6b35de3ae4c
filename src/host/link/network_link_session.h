#pragma once
#include <memory>
#include <string>

#include "host/link/link_session.h"

namespace kv {

/// The session itself, on the network library: what the module's entry point makes. Null, with
/// `error` set, when it cannot be joined.
std::unique_ptr<LinkSession> joinNetworkLinkSession(EventWait& events, double tempo,
                                                    std::string& error);

}  // namespace kv
