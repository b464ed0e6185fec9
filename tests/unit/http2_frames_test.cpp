#include "http/http2_frames.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

namespace {

using http::http2::Frames;
using http::http2::Stream;

// A stream stays open as long as its client likes once its answer is made; what its request held must
// not stay with it. Each row is a field a client can make large.
TEST(Http2Frames, ReleasedRequestGivesItsMemoryBack) {
  boost::asio::io_context io;
  admission::OutputBudget budget({});
  admission::OutputBudget::Account account(budget, io.get_executor(), [] {});
  Frames frames(0x7f000001, account);
  const std::string large(64000, 'q');
  struct Row {
    const char* name;
    void (*fill)(http::RequestFields&, const std::string&);
  };
  const Row rows[] = {
      {"target", [](http::RequestFields& f, const std::string& v) { f.target = "/info/1?" + v; }},
      {"origin", [](http::RequestFields& f, const std::string& v) { f.keep("origin", v); }},
      {"access-control-request-headers",
       [](http::RequestFields& f, const std::string& v) { f.keep("access-control-request-headers", v); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stream stream(0x7f000001, 0);
    stream.request.method = http::Method::get;
    row.fill(stream.request, large);
    frames.release_request(stream);
    EXPECT_LT(stream.request.target.capacity(), 1024u);
    EXPECT_FALSE(stream.request.origin);
    EXPECT_FALSE(stream.request.access_control_request_headers);
    EXPECT_EQ(stream.request.method, http::Method::get);  // the answer's framing still reads it
  }
}

}  // namespace
