/*
 * Serves a directory of rendered pages over HTTP and tells open pages when there is a new
 * rendering. accept() spawns a session() for a connection, which answers requests one after
 * another through file_answer() or, for the events path, hands its socket to follow(). follow()
 * sends the state as an event, then sleeps on a timer that set() cancels. The coroutines share
 * state_, streams_ and the connection count without a lock, so set() and stop() belong on the
 * thread that runs the acceptor's io_context. They also hold `this`: the io_context must not run
 * on once the server is destroyed.
 */
#include "preview/page_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "sys/file.hpp"
#include "text/percent.hpp"

namespace preview {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The preview's own script: in the pages this server sends, never in a rendered file.
constexpr std::string_view k_script =
    R"js(// vitae-content preview: reloads the page once the site file was published again, and shows the
// file's first problem, over the last good page, while it has one.
'use strict';
(() => {
  const script = document.currentScript;
  const shown = script.dataset.build;
  const events = new EventSource(script.dataset.events);
  let banner = null;
  events.addEventListener('state', (event) => {
    const state = JSON.parse(event.data);
    if (state.build !== shown) {
      events.close();
      location.reload();
      return;
    }
    if (!state.problem) {
      banner?.remove();
      banner = null;
      return;
    }
    if (!banner) {
      banner = document.createElement('div');
      banner.id = 'vitae-preview-problem';
      banner.setAttribute('role', 'alert');
      banner.lang = 'en';
      banner.dir = 'ltr';
      // Through the object model: the page's policy refuses style attributes, not this.
      Object.assign(banner.style, {
        position: 'sticky', top: '0', zIndex: '2147483647', margin: '0', padding: '0.75rem 1rem',
        background: '#7a0010', color: '#fff', font: '1rem/1.4 system-ui, sans-serif',
        whiteSpace: 'pre-wrap', overflowWrap: 'anywhere',
      });
      document.body.prepend(banner);
    }
    const count = state.problems === 1 ? 'a problem' : `${state.problems} problems`;
    banner.textContent = `Not published: the site file has ${count}; this is the last good version.\n` +
      `The first: ${state.problem}`;
  });
})();
)js";

constexpr std::size_t k_most_file_bytes = 64u << 20;
// One deadline for reading a request and writing its answer, set anew for the next request; a
// kept-alive connection that stays silent for 30 seconds ends with a read error.
constexpr auto k_idle = std::chrono::seconds(30);

// The extension is compared exactly, case included: "a.PNG" goes out as application/octet-stream.
// The views returned are of literals and outlive the call.
std::string_view type_of(const std::filesystem::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".xml", "application/xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".pdf", "application/pdf"},
  };
  const std::string extension = file.extension().string();
  for (const auto& [ext, type] : types)
    if (ext == extension) return type;
  return "application/octet-stream";
}

struct Answer {
  http::status status = http::status::ok;
  std::string_view type = "text/plain; charset=utf-8";
  std::string body;
  std::string location;
};

Answer not_found() {
  return {http::status::not_found, "text/plain; charset=utf-8", "not found\n", {}};
}

// The file a path names inside `dir`, as a static host finds it: DIR/index.html for a path ending in '/', a
// directory's path without it sent there. Nothing outside `dir`.
Answer file_answer(const std::filesystem::path& dir, std::string_view target, const std::string& build) {
  const std::string_view path = target.substr(0, target.find('?'));
  // Decoded before it is split, so that "%2e%2e" is met below as ".." and refused.
  const auto decoded = text::percent_decode(path, text::StrayPercent::keep);
  if (!decoded || decoded->find('\0') != std::string::npos || !decoded->starts_with('/')) return not_found();
  std::filesystem::path file = dir;
  // Example: "/a//b" has size 5 and gives "a" (at 1), an empty segment (at 3) and "b" (at 4); at 6
  // the loop ends. "/" gives one empty segment, and `file` stays `dir`.
  for (std::size_t at = 1; at <= decoded->size();) {
    const std::size_t end = std::min(decoded->find('/', at), decoded->size());
    const std::string_view segment = std::string_view(*decoded).substr(at, end - at);
    if (segment == "..") return not_found();
    if (!segment.empty() && segment != ".") file /= segment;
    at = end + 1;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    if (!decoded->ends_with('/')) {
      // Built from the path as it was sent, not decoded, so its escapes stay valid: "/a%20b?x=1"
      // goes to "/a%20b/?x=1". The slash matters to the page, whose relative links resolve against
      // it.
      std::string location(path);
      location.append("/").append(target.substr(path.size()));
      return {http::status::moved_permanently, "text/plain; charset=utf-8", {}, location};
    }
    file /= "index.html";
  }
  Answer a;
  if (!std::filesystem::is_regular_file(file, ec) || sys::read_file(file, a.body, k_most_file_bytes) != 0)
    return not_found();
  a.type = type_of(file);
  if (file.extension() == ".html") {
    // The build ids are the preview's own: digits and dashes, nothing to escape. The renderer escapes every
    // '<' of the owner's texts, so the first </head> is the head's end.
    std::string tag = "<script src=\"";
    tag.append(PageServer::k_script_path)
        .append("\" data-events=\"")
        .append(PageServer::k_events_path)
        .append("\" data-build=\"")
        .append(build)
        .append("\" defer></script>");
    const std::size_t head_end = a.body.find("</head>");
    a.body.insert(head_end == std::string::npos ? a.body.size() : head_end, tag);
  }
  return a;
}

}  // namespace

// Shared by streams_, follow() and the coroutine that waits for the page's end, so it lasts until
// the last of them lets go.
struct PageServer::Stream {
  explicit Stream(asio::ip::tcp::socket s) : socket(std::move(s)), wake(socket.get_executor()) {}
  asio::ip::tcp::socket socket;
  asio::steady_timer wake;  // cancelled when the state changed, or the page went
};

// `port_` is read from acceptor_, which is declared and so initialised before it; kept apart, it
// can still be asked for after stop().
PageServer::PageServer(asio::ip::tcp::acceptor acceptor, std::filesystem::path dir, State state)
    : acceptor_(std::move(acceptor)),
      port_(acceptor_.local_endpoint().port()),
      dir_(std::move(dir)),
      state_(std::move(state)),
      connections_(std::make_shared<std::size_t>(0)) {}

PageServer::~PageServer() {
  stop();
}

void PageServer::start() {
  asio::co_spawn(acceptor_.get_executor(), accept(), asio::detached);
}

// Wakes the waiting streams; each writes only if its event text differs from what it sent last.
// One that is just writing has no wait to cancel, but compares again before it next waits, so the
// latest state is not missed, though states in between may be skipped.
void PageServer::set(State state) {
  state_ = std::move(state);
  for (const auto& s : streams_) s->wake.cancel();
}

void PageServer::stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  for (const auto& s : streams_) {
    s->socket.close(ec);
    s->wake.cancel();
  }
}

// An event's data line ends at a line break; JSON writes those inside a text as escapes, so the
// object fits one line. The empty line ends the event.
std::string PageServer::state_event() const {
  const boost::json::value data = {
      {"build", state_.build}, {"problem", state_.problem}, {"problems", state_.problems}};
  std::string event = "event: state\ndata: ";
  return event.append(boost::json::serialize(data)).append("\n\n");
}

asio::awaitable<void> PageServer::accept() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(runtime::as_values);
    // An accept that finished just before stop() comes back without an error, hence the second
    // test.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) continue;  // a connection that went before it was taken, or descriptors out for a moment
    if (*connections_ >= k_most_connections) continue;  // closed as it goes out of scope
    asio::co_spawn(acceptor_.get_executor(), session(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> PageServer::session(asio::ip::tcp::socket socket) {
  // A reference of its own: a suspended session is destroyed with the io_context, which may be
  // after the server, and Count still lowers the number then. A followed stream counts as well,
  // since follow() is awaited in here.
  const auto connections = connections_;
  ++*connections;
  struct Count {
    std::shared_ptr<std::size_t> n;
    ~Count() { --*n; }
  } const count{connections};
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // A parser takes one message; bytes already read of the next stay in `buffer`. empty_body
    // accepts no body, so a request that brings one ends in the error below.
    http::request_parser<http::empty_body> parser;
    stream.expires_after(k_idle);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, runtime::as_values);
    if (ec) co_return;
    const auto& request = parser.get();
    const std::string_view target = request.target();
    const bool head = request.method() == http::verb::head;
    const bool events = target == k_events_path && request.method() == http::verb::get;
    if (events && streams_.size() < k_most_streams) {
      // An event stream may be silent for long, so the idle limit is lifted. From the size test to
      // push_back nothing suspends, which keeps streams_ within its limit.
      stream.expires_never();
      auto s = std::make_shared<Stream>(stream.release_socket());
      streams_.push_back(s);
      co_await follow(std::move(s));
      co_return;
    }
    Answer a;
    if (!head && request.method() != http::verb::get)
      a = {http::status::method_not_allowed, "text/plain; charset=utf-8", "GET or HEAD only\n", {}};
    else if (events)
      a = {http::status::service_unavailable, "text/plain; charset=utf-8", "too many pages open\n", {}};
    else if (target == k_script_path)
      a = {http::status::ok, "text/javascript; charset=utf-8", std::string(k_script), {}};
    else
      a = file_answer(dir_, target, state_.build);
    http::response<http::string_body> response{a.status, request.version()};
    response.set(http::field::content_type, a.type);
    // Each save makes the pages new: a reload must never be answered from a cache.
    response.set(http::field::cache_control, "no-store");
    if (!a.location.empty()) response.set(http::field::location, a.location);
    if (a.status == http::status::method_not_allowed) response.set(http::field::allow, "GET, HEAD");
    response.body() = std::move(a.body);
    response.keep_alive(request.keep_alive());
    // Sets the content length from the body, so it comes after the body is in place and before
    // HEAD drops it.
    response.prepare_payload();
    if (head) response.body().clear();  // the length stays that of the GET
    auto [write_error, written] = co_await http::async_write(stream, response, runtime::as_values);
    if (write_error || !response.keep_alive()) co_return;
  }
}

asio::awaitable<void> PageServer::follow(std::shared_ptr<Stream> s) {
  // Delimited by its end: the stream lasts as long as the page, or the preview. The state comes with the
  // head, so that a page that got one has the other.
  std::string sent = state_event();
  std::string head =
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-store\r\n"
      "connection: close\r\n\r\nretry: 1000\n\n";
  head.append(sent);
  auto [ec, n] = co_await asio::async_write(s->socket, asio::buffer(head), runtime::as_values);
  // A page says nothing more: a read ends only when it goes, and then so does the stream.
  asio::co_spawn(
      s->socket.get_executor(),
      [](std::shared_ptr<Stream> s) -> asio::awaitable<void> {
        // The lambda captures nothing and takes `s` as an argument, which the coroutine's frame
        // keeps; a capture would be gone with the lambda after this statement.
        char ignored[512];
        for (;;) {
          auto [read_error, got] =
              co_await s->socket.async_read_some(asio::buffer(ignored), runtime::as_values);
          if (read_error) break;
        }
        boost::system::error_code closed;
        s->socket.close(closed);
        s->wake.cancel();
      }(s),
      asio::detached);
  while (!ec && s->socket.is_open()) {
    std::string event = state_event();
    if (event != sent) {
      std::tie(ec, n) = co_await asio::async_write(s->socket, asio::buffer(event), runtime::as_values);
      sent = std::move(event);
      continue;
    }
    // The timer is not meant to run out: it serves as a signal, and cancel() ends the wait. What
    // the wait returns does not matter, as the loop looks at the socket and the state again.
    s->wake.expires_at(asio::steady_timer::time_point::max());
    co_await s->wake.async_wait(runtime::as_values);
  }
  boost::system::error_code closed;
  // Also ends the reading coroutine if the page is still there: its pending read fails.
  s->socket.close(closed);
  std::erase(streams_, s);
}

}  // namespace preview
