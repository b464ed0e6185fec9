#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace http {

// HTTP/2 streams open across the process, each a request held in memory (about a kilobyte with the
// library's share). Connections are cheap, so the 200 a connection may open would otherwise be bounded
// by nothing but the descriptor limit. Past the limit of its client's address, or of the process, a new
// stream is refused (REFUSED_STREAM: the client may send it again); other hosts are not held up by one
// host's streams. Addresses are counted in buckets by hash, so two that share one share its limit.
class OpenStreams {
 public:
  static constexpr std::size_t k_per_address = 4096;
  static constexpr std::size_t k_process = 32768;

  // A stream counted while it lives; empty when it was refused.
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(std::uint32_t client);
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();
    explicit operator bool() const { return bucket_ != nullptr; }

   private:
    std::atomic<std::size_t>* bucket_ = nullptr;
  };

  static std::size_t open();
};

}  // namespace http
