/*
 * Drives the preview's page server over real loopback sockets and checks the bytes it answers
 * with. The fixture writes a small site, starts the server on a port the kernel picks and runs its
 * io_context on a second thread. The tests send literal HTTP text from the main thread, either
 * through `get`, one connection per request, or on a socket they hold open. State changes and
 * stops are posted to the loop thread through `on_loop`, which waits for them, so what a test
 * reads next already follows the change.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "preview/page_server.hpp"
#include "raw_client.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

// The `</head>` matters: the script tag goes in front of it, and the expected length in
// HeadAndKeepAlive is computed from this text.
constexpr std::string_view k_page =
    "<!DOCTYPE html><html lang=\"en\"><head><title>Ada</title></head><body><h1>Ada</h1></body></html>";

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A rendered site in a scratch directory (and a file beside it that no request may reach), served by the
// preview's page server on an ephemeral loopback port, its io_context on a thread of its own.
class PreviewPages : public ::testing::Test {
 protected:
  // The acceptor is bound and the server started before the thread exists, so nothing else touches
  // the server yet and `port()` is valid as soon as this returns.
  void SetUp() override {
    // `mkdtemp` writes the chosen name over the X's in place, so it needs this writable string
    // rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "vitae-pages-test.XXXXXX").string();
    scratch_ = ::mkdtemp(pattern.data());
    write(scratch_ / "site/index.html", k_page);
    write(scratch_ / "site/fr/index.html", k_page);
    write(scratch_ / "site/style.css", "h1{color:red}");
    write(scratch_ / "secret.txt", "secret");
    asio::ip::tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
    server_.emplace(std::move(acceptor), scratch_ / "site", preview::State{"7-1", "", 0});
    server_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping runs on the loop, then the join guarantees that no handler is running when the server
  // is destroyed. The work guard keeps `run()` from returning by itself, so without `io_.stop()`
  // the join would hang.
  void TearDown() override {
    on_loop([this] {
      server_->stop();
      io_.stop();
    });
    thread_.join();
    server_.reset();
    fs::remove_all(scratch_);
  }
  // Capturing by reference is sound because the caller blocks until `f` has run. Calling this from
  // the loop thread would deadlock, as would calling it once the loop has stopped. An exception
  // from `f` would leave `run()` and end the process.
  void on_loop(std::function<void()> f) {
    std::promise<void> done;
    asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
  void set(preview::State state) {
    on_loop([&] { server_->set(state); });
  }
  std::uint16_t port() const { return server_->port(); }
  test::Reply get(const std::string& request) {
    test::RawClient client(port());
    client.send(request);
    auto reply = client.read(request.starts_with("HEAD"));
    if (!reply) throw std::runtime_error("no answer to " + request);
    return *reply;
  }

  fs::path scratch_;
  // Declared ahead of the guard and the server, so it is destroyed after both.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<preview::PageServer> server_;
  std::thread thread_;
};

// Ends in the page's own `</head>`, so a match also proves where the tag was put. The build is the
// one SetUp passes.
const std::string k_script_tag =
    "<script src=\"/.vitae-preview/live.js\" data-events=\"/.vitae-preview/events\" data-build=\"7-1\" "
    "defer></script></head>";

TEST_F(PreviewPages, ServeTheDirectoryAsAStaticHostWithTheScriptInPagesOnly) {
  struct Case {
    const char* request;
    std::string status;
    std::string type;      // the content-type, or the location of a redirect
    std::string contains;  // in the body
    bool script;           // the preview's script tag in it
  };
  // The escapes spell plain characters: `%73` is "s" and `%2e` is ".", so the rows for secret.txt
  // try to climb out of the site both openly and encoded. From `/fr/` it takes two steps up to
  // reach the scratch directory. `%00` would cut a C string short at style.css, which does exist.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "200", "text/html; charset=utf-8", "<h1>Ada</h1>", true},
      {"GET /fr/ HTTP/1.1\r\nHost: x\r\n\r\n", "200", "text/html; charset=utf-8", "<h1>Ada</h1>", true},
      {"GET /fr/index.html HTTP/1.1\r\nHost: x\r\n\r\n", "200", "text/html; charset=utf-8", "", true},
      {"GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n", "200", "text/css; charset=utf-8", "h1{color:red}",
       false},
      {"GET /%73tyle.css?v=2 HTTP/1.1\r\nHost: x\r\n\r\n", "200", "text/css; charset=utf-8", "h1{", false},
      {"GET /fr HTTP/1.1\r\nHost: x\r\n\r\n", "301", "/fr/", "", false},
      {"GET /fr?lang=fr HTTP/1.1\r\nHost: x\r\n\r\n", "301", "/fr/?lang=fr", "", false},
      {"GET /../secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", "404", "", "", false},
      {"GET /%2e%2e/secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", "404", "", "", false},
      {"GET /fr/%2E%2E/%2E%2E/secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", "404", "", "", false},
      {"GET /style.css%00.html HTTP/1.1\r\nHost: x\r\n\r\n", "404", "", "", false},
      {"GET /missing.html HTTP/1.1\r\nHost: x\r\n\r\n", "404", "", "", false},
      {"POST / HTTP/1.1\r\nHost: x\r\ncontent-length: 0\r\n\r\n", "405", "", "", false},
      {"GET /.vitae-preview/live.js HTTP/1.1\r\nHost: x\r\n\r\n", "200", "text/javascript; charset=utf-8",
       "new EventSource(script.dataset.events)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const test::Reply reply = get(c.request);
    EXPECT_NE(reply.status_line.find(" " + c.status + " "), std::string::npos) << reply.status_line;
    // Rows with 404 or 405 have no type or location to compare, so null skips the check.
    const char* field = c.status == "200" ? "content-type" : c.status == "301" ? "location" : nullptr;
    if (field) {
      EXPECT_EQ(reply.field(field).value_or("(none)"), c.type);
    }
    if (c.status == "405") {
      EXPECT_EQ(reply.field("allow").value_or("(none)"), "GET, HEAD");
    }
    EXPECT_EQ(reply.field("cache-control"), "no-store");
    // An empty `contains` is found at position 0, so those rows pass here whatever the body is.
    EXPECT_NE(reply.body.find(c.contains), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(k_script_tag) != std::string::npos, c.script) << reply.body;
  }
}

// HEAD says what GET would send, and sends none of it; keep-alive holds across requests.
TEST_F(PreviewPages, HeadAndKeepAlive) {
  test::RawClient client(port());
  // Both requests go out in one send, so the second is already waiting while the first is
  // answered.
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\nHEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto got = client.read();
  const auto head = client.read(true);
  ASSERT_TRUE(got && head);
  // The 7 is the length of `</head>`, which both strings contain: 94 + 114 - 7 = 201.
  EXPECT_EQ(got->field("content-length"), std::to_string(k_page.size() + k_script_tag.size() - 7));
  EXPECT_EQ(head->field("content-length"), got->field("content-length"));
  EXPECT_TRUE(head->body.empty());
  // A closed connection would also count as readable, so this shows the connection staying open as
  // well.
  EXPECT_FALSE(client.wait_readable(std::chrono::milliseconds(100))) << "a HEAD answer with a body";
}

// The directory is looked up at each request: render swaps it whole.
TEST_F(PreviewPages, ServeTheSiteRenderedSinceTheStart) {
  write(scratch_ / "next/index.html", "<html><head></head><body><h1>Grace</h1></body></html>");
  // The old directory has to go first, since renaming onto one that isn't empty fails.
  fs::remove_all(scratch_ / "site");
  fs::rename(scratch_ / "next", scratch_ / "site");
  EXPECT_NE(get("GET / HTTP/1.1\r\nHost: x\r\n\r\n").body.find("<h1>Grace</h1>"), std::string::npos);
}

// An event stream as a page's script reads it: a blocking loopback socket, each event up to its blank line.
class Events {
 public:
  explicit Events(std::uint16_t port) : fd_(test::connect_loopback(port, 10)) {
    if (fd_ < 0) throw std::runtime_error("connect failed");
    const std::string request =
        "GET /.vitae-preview/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    // Takes just the response head; events that came in the same read stay in `pending_` for
    // `state()`.
    head_ = next("\r\n\r\n");
  }
  ~Events() { ::close(fd_); }
  const std::string& head() const { return head_; }
  // The next state event's data, or empty when the stream ended first.
  std::string state() {
    for (;;) {
      const std::string event = next("\n\n");
      if (event.empty()) return {};
      // The prefix is 19 characters and the closing blank line adds 2, hence 21. For "event:
      // state\ndata: {}\n\n", 23 long, this gives `substr(19, 2)`, "{}". Events of other kinds are
      // skipped.
      if (const auto at = event.find("event: state\ndata: "); at != std::string::npos)
        return event.substr(at + 19, event.size() - at - 21);
    }
  }

 private:
  // Returns the text up to and including `end` and keeps the rest for the next call. A close or an
  // error gives an empty string, even if part of an event had arrived.
  std::string next(std::string_view end) {
    for (;;) {
      if (const auto at = pending_.find(end); at != std::string::npos) {
        std::string out = pending_.substr(0, at + end.size());
        pending_.erase(0, at + end.size());
        return out;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int fd_;
  std::string pending_, head_;
};

TEST_F(PreviewPages, AnOpenPageHearsEachStateAtOnce) {
  Events events(port());
  EXPECT_NE(events.head().find("content-type: text/event-stream"), std::string::npos) << events.head();
  EXPECT_EQ(events.state(), R"({"build":"7-1","problem":"","problems":0})");
  set({"7-1", "site.yaml:3:1: profil: not a key of the site file\n\"quoted\"", 2});
  // The newline and quotes in the problem arrive escaped, so the JSON stays on one data line; a
  // raw newline would split the event.
  EXPECT_EQ(
      events.state(),
      R"({"build":"7-1","problem":"site.yaml:3:1: profil: not a key of the site file\n\"quoted\"","problems":2})");
  set({"7-2", "", 0});
  EXPECT_EQ(events.state(), R"({"build":"7-2","problem":"","problems":0})");
  // Pages opened since are served for the new build.
  EXPECT_NE(get("GET / HTTP/1.1\r\nHost: x\r\n\r\n").body.find("data-build=\"7-2\""), std::string::npos);
}

// Open pages are bounded; one that goes frees its place, and the preview's stop ends the rest.
TEST_F(PreviewPages, EventStreamsAreBoundedAndEndWithTheirPagesOrTheStop) {
  // Held by pointer because a growing vector would copy an Events and destroy the original,
  // closing the descriptor that the copy still uses.
  std::vector<std::unique_ptr<Events>> open;
  for (std::size_t i = 0; i < preview::PageServer::k_most_streams; ++i) {
    open.push_back(std::make_unique<Events>(port()));
    // Reading the first state proves this stream was admitted before the next one is tried.
    ASSERT_EQ(open.back()->state(), R"({"build":"7-1","problem":"","problems":0})") << i;
  }
  EXPECT_NE(get("GET /.vitae-preview/events HTTP/1.1\r\nHost: x\r\n\r\n").status_line.find(" 503 "),
            std::string::npos);
  open.pop_back();
  std::optional<Events> again;
  // The server learns of the closed socket in its own time, so a refusal is retried, with about
  // two seconds of sleeping in all.
  for (int i = 0; i < 200 && !again; ++i) {
    again.emplace(port());
    if (again->head().find(" 200 ") == std::string::npos) {
      again.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(again) << "the place of a page that went was not freed";
  on_loop([this] { server_->stop(); });
  // So far just the head of this stream was read, so its opening state comes first and the end
  // after it. The front stream's state was read in the loop above, so it goes straight to its end.
  EXPECT_EQ(again->state(), R"({"build":"7-1","problem":"","problems":0})");
  EXPECT_EQ(again->state(), "") << "the stream outlived the stop";
  EXPECT_EQ(open.front()->state(), "");
}

}  // namespace
