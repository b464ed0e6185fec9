#pragma once

#include "http/link.hpp"

// The two protocols' sessions, between which the sniffer (sniff.hpp) chooses. Each serves the link's
// connection until it ends, on its socket's executor, and returns at once. The link's buffer holds the
// bytes already read, whose first arrived at `clock.began`; its connection, if any, is told when the
// connection is at rest, is given what closes it, and counts the memory it holds.
namespace http {

namespace http1 {

// HTTP/1.0 and HTTP/1.1, one request after another. A request (head and body) not complete within
// `clock.limit` of its first byte ends the connection. Between requests the link is parked.
void serve(LinkPtr link);

}  // namespace http1

namespace http2 {

// Cleartext HTTP/2, the buffer beginning with the connection preface. Every stream runs as a task of its
// own. The client's first SETTINGS must come within `clock.limit` of the connection's first byte.
void serve(LinkPtr link);

}  // namespace http2

}  // namespace http
