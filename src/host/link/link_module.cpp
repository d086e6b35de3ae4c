// The Link module: loaded by the program when --link asks for the session, so that the network
// library (a large header-only one) is compiled apart from the program and mapped only then.
#include <string>

#include "host/link/network_link_session.h"

extern "C" {

/// A new member of the session; null, with `error` set, when it cannot be joined.
__attribute__((visibility("default"))) kv::LinkSession* kolvane_link_session(kv::EventWait& events,
                                                                             double tempo,
                                                                             std::string& error) {
    return kv::joinNetworkLinkSession(events, tempo, error).release();
}
}
