#pragma once

#include <string_view>

namespace sys {

// Sends one notification (e.g. "READY=1") to a service manager's notification socket: `address` is an
// absolute path, or "@name" for a socket in the abstract namespace, as in NOTIFY_SOCKET. False when the
// address is of neither form or the datagram was not taken.
bool notify(std::string_view address, std::string_view state);

// notify() to the socket that NOTIFY_SOCKET names, when the service manager set it; false otherwise.
bool notify_service_manager(std::string_view state);

}  // namespace sys
