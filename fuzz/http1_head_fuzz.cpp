// The HTTP/1 request head through the session's parser, the input cut in two at a point the first
// byte picks (the session feeds bytes as they arrive). It ends in a request, a rejection status the
// session can send, or a wait for more bytes.
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/http1_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = data[0] % size;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  http::http1::RequestParser parser;
  boost::beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(bytes, std::min(cut, length)), ec);
  if (!ec || ec == boost::beast::http::error::need_more) {
    ec = {};
    // Beast wants the unconsumed rest again, followed by what came next.
    used += parser.put(boost::asio::buffer(bytes + used, length - used), ec);
  }
  if (used > length) std::abort();
  if (parser.is_header_done() && !ec) {
    const http::Request request = parser.request();
    if (request.target.size() > http::http1::k_max_target) std::abort();
  } else if (ec && ec != boost::beast::http::error::need_more) {
    const unsigned status = parser.rejection(ec);
    if (status != 400 && status != 413 && status != 414 && status != 431) std::abort();
  }
  return 0;
}
