#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/asio.hpp"

namespace preview {

// What an open page is told.
struct State {
  std::string build;    // which rendering the pages on disk are: a page of another one reloads
  std::string problem;  // the file's first problem as check shows it, while it has one; empty otherwise
  std::size_t problems = 0;
};

// The rendered site as a static host serves it, plus what makes it live: each HTML page is served with the
// preview's script, which follows the state on an event stream of this server (Server-Sent Events),
// reloads the page when the site was rendered again and shows the file's first problem in a banner. The
// pages on disk stay as render wrote them, the script only in what this server sends. One thread: the
// io_context of the acceptor runs it all.
class PageServer {
 public:
  // Serves `dir`, looked up at each request (render replaces it whole), from `acceptor`, listening.
  PageServer(asio::ip::tcp::acceptor acceptor, std::filesystem::path dir, State state);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  void start();
  // Tells every open page.
  void set(State state);
  // No more connections; the event streams end, and the pages retry until a preview answers again.
  void stop();
  std::uint16_t port() const { return port_; }

  static constexpr std::string_view k_script_path = "/.vitae-preview/live.js";
  static constexpr std::string_view k_events_path = "/.vitae-preview/events";
  // Open pages followed at once, and connections in all: beyond, a connection is closed at once.
  static constexpr std::size_t k_most_streams = 64;
  static constexpr std::size_t k_most_connections = 256;

 private:
  struct Stream;
  asio::awaitable<void> accept();
  asio::awaitable<void> session(asio::ip::tcp::socket socket);
  asio::awaitable<void> follow(std::shared_ptr<Stream> stream);
  std::string state_event() const;

  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::filesystem::path dir_;
  State state_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::shared_ptr<std::size_t> connections_;
};

}  // namespace preview
