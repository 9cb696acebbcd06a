// A session's port pointed at a node, an emulated adapter's most often, and opened as a Check
// opens it once it has found the adapter.
#pragma once

#include <cstdio>
#include <string>

#include "serial/link_session.h"
#include "serial/serial_port.h"

namespace tornelvox::testing {

// Points the session's port at the node; the port stays closed.
inline void PointSessionAt(LinkSession &session, const std::string &node) {
    std::snprintf(session.ComPortName, sizeof session.ComPortName, "%s", node.c_str());
}

// Points the session's port at the node and opens it. Returns whether it opened.
inline bool ConnectSession(LinkSession &session, const std::string &node) {
    PointSessionAt(session, node);
    return InitPort(session);
}

}  // namespace tornelvox::testing
