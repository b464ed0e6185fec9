#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace admission {

// HTTP/2 streams open across the process, each a request held in memory (about a kilobyte with the
// library's share, and whatever fields it keeps). Connections are cheap, so the 200 a connection may
// open would otherwise be bounded by nothing but the descriptor limit. Past the limit of its client's
// address, or of the process, a new stream is refused (REFUSED_STREAM: the client may send it again);
// other hosts are not held up by one host's streams. Addresses are counted in buckets by hash, so two
// that share one share its limit.
//
// The last part of the process's limit is kept for light connections, those with only a few streams
// open: a client that holds nothing gets in past the heavy ones, wherever it comes from, even from an
// address (a proxy's, say) whose other connections hold its whole share.
class OpenStreams {
 public:
  static constexpr std::size_t k_per_address = 4096;
  static constexpr std::size_t k_process = 32768;
  static constexpr std::size_t k_for_heavy = k_process - 4096;
  static constexpr std::size_t k_light_connection = 4;
  // The request fields that open streams may keep, all together.
  static constexpr std::size_t k_held_bytes = 64 * 1024 * 1024;

  // A stream counted while it lives; empty when it was refused.
  class Ticket {
   public:
    Ticket() = default;
    // `connection_streams`: how many its connection has open already.
    Ticket(std::uint32_t client, std::size_t connection_streams);
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();
    explicit operator bool() const { return bucket_ != nullptr; }

    // Counts `n` more bytes of the stream's request; false, counting nothing, when that would take the
    // process past k_held_bytes and the stream is not `alone` (its connection's only holder).
    bool hold(std::size_t n, bool alone);
    // Gives back `n` of the bytes held.
    void release(std::size_t n);

   private:
    std::atomic<std::size_t>* bucket_ = nullptr;
    std::size_t held_ = 0;
  };

  static std::size_t open();
  static std::size_t held();
};

}  // namespace admission
