#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <string_view>

#include "http/message.hpp"
#include "http/request_fields.hpp"

namespace http::http1 {

inline constexpr std::size_t k_max_target = 65'534;
inline constexpr std::size_t k_max_fields = 100;
// The most a request head, request line and fields together, may take: 408 KiB, the limit the API
// documents (docs/openapi.yaml), 431 past it. Counted across reads by the session, since Beast's own
// limit counts only what is still unparsed.
inline constexpr std::size_t k_max_head = 408 * 1024;
// No route reads a request body: it is dropped as it arrives, up to this size (413 past it).
inline constexpr std::size_t k_max_body = 1024 * 1024;
// A chunk-size line, with its extensions, or the trailer section, which must be whole before they are
// parsed: held in the read buffer meanwhile, and so bounded (400 past it).
inline constexpr std::size_t k_max_chunk_line = 64 * 1024;

// How many of the first bytes of `bytes` are empty lines (CRLF or a bare LF), which may precede a request
// line and are ignored. A CR at the very end is left: it may be the start of one more.
std::size_t leading_empty_lines(std::string_view bytes);

// A request parser that keeps only the fields the service reads and counts the rest, so a huge field
// value costs no allocation and the field count has a limit. One parser per request.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  // The request as the service sees it; valid while this parser lives.
  Request request() const { return fields_.request(); }
  bool http10() const { return version_ == 10; }
  // An HTTP/1.1 request that waits for a 100 (Continue) before it sends its body.
  bool expects_continue() const { return expects_continue_; }
  // Hides Beast's own: an HTTP/1.0 request with Transfer-Encoding has faulty framing, so whatever follows
  // it on the connection cannot be trusted to start a request.
  bool keep_alive() const {
    return !(transfer_encoding_ && http10()) && boost::beast::http::basic_parser<true>::keep_alive();
  }
  // The status of the engine's own answer after parsing failed with `ec`: 413, 414 or 431 for a limit,
  // else 400.
  unsigned rejection(boost::beast::error_code ec) const;

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;
  using verb = boost::beast::http::verb;

  void on_request_impl(verb method, string_view method_str, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field name, string_view name_string, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  RequestFields fields_;
  int version_ = 11;
  std::size_t field_count_ = 0;
  std::size_t hosts_ = 0;
  bool bad_host_ = false;
  bool transfer_encoding_ = false;
  bool expects_continue_ = false;
  unsigned rejection_ = 0;  // set when one of our own limits stopped the parse
};

}  // namespace http::http1
