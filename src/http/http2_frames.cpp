#include "http/http2_frames.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "http/date.hpp"
#include "http/response_fields.hpp"
#include "metrics/metrics.hpp"

namespace http::http2 {

namespace {

// A header list entry costs its name, its value and 32 octets, as the protocol counts it. With the
// announced list size this also bounds a stream at 524,288 fields; nghttp2 counts neither.
constexpr std::size_t k_field_overhead = 32;
constexpr std::size_t k_max_fields = k_max_header_list / k_field_overhead;
// Enough CONTINUATION frames of the maximum size to carry a full header list (HPACK never makes a
// literal longer than its list entry).
constexpr std::size_t k_max_continuations = k_max_header_list / k_max_frame_size;
// The request fields a connection's streams may keep at once. A stream past it is refused (the client
// may send it again) unless it is the connection's only holder: one large request still goes.
constexpr std::size_t k_held_per_connection = 2 * 1024 * 1024;
// Decoded header bytes a connection may cost: a bounded multiple of what it sent, past a first
// megabyte. References to the dynamic table make a byte on the wire thousands when decoded; a large
// header list of literals is as large on the wire.
constexpr std::size_t k_decoded_base = 1024 * 1024;
constexpr std::size_t k_decoded_per_wire_byte = 64;

// nghttp2 keeps one buffer of a whole frame for sending, for the session's life, and so one of 16 KiB
// for every idle connection once it has sent one large frame. Blocks of a page or more are mapped on
// their own (the session keeps their sizes), so that only the pages touched cost memory and the frame
// buffer's can be given back at rest; the rest come from malloc and carry their size in front.
constexpr std::size_t k_header = 16;
constexpr std::size_t k_page = 4096;
bool is_frame_buffer(std::size_t size) {
  return size >= k_max_frame_size && size <= k_max_frame_size + 64;
}
// Page-sized blocks and larger are mapped too: their pages cost nothing until touched.
bool is_mapped(std::size_t size) {
  return size >= k_page;
}

// Mapped blocks that ended sessions gave back, by their size in pages, kept for the thread's next
// sessions. Mapping and unmapping take the process's address-space lock for writing and flush the TLB
// of every CPU it runs on: a burst of thousands of connections closing at once would otherwise hold up
// every thread of the process. A kept block holds no pages (given back first, which costs little for
// pages never touched or given back at rest already), so it costs no memory and reads as zeros.
constexpr std::size_t k_kept_pages = 8;
constexpr std::size_t k_kept_blocks = 4096;  // of each size, per thread

struct KeptBlocks {
  std::array<std::vector<void*>, k_kept_pages + 1> by_pages;
  ~KeptBlocks() {
    for (std::size_t pages = 1; pages <= k_kept_pages; ++pages)
      for (void* at : by_pages[pages]) munmap(at, pages * k_page);
  }
};
thread_local KeptBlocks kept_blocks;

void* map_block(std::size_t mapped) {
  const std::size_t pages = mapped / k_page;
  if (pages <= k_kept_pages && !kept_blocks.by_pages[pages].empty()) {
    void* at = kept_blocks.by_pages[pages].back();
    kept_blocks.by_pages[pages].pop_back();
    return at;
  }
  void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

void unmap_block(void* at, std::size_t mapped) {
  const std::size_t pages = mapped / k_page;
  if (pages <= k_kept_pages && kept_blocks.by_pages[pages].size() < k_kept_blocks &&
      madvise(at, mapped, MADV_DONTNEED) == 0) {
    kept_blocks.by_pages[pages].push_back(at);
    return;
  }
  munmap(at, mapped);
}

bool is_request_headers(const nghttp2_frame* frame) {
  return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
}

}  // namespace

Frames::~Frames() {
  if (session_) nghttp2_session_del(session_);
}

bool Frames::start() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, on_begin_frame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  // The default of 8 would cut the announced header list size to about 144 KiB.
  nghttp2_option_set_max_continuations(option, k_max_continuations);
  // Otherwise nghttp2 keeps up to 200 closed streams per connection, for a priority tree the service
  // never consults.
  nghttp2_option_set_no_closed_streams(option, 1);
  // The window is given back by send() as its update goes out, not as DATA is read (see
  // unconsumed_connection_).
  nghttp2_option_set_no_auto_window_update(option, 1);
  nghttp2_mem mem{this, allocate, release, allocate_zeroed, reallocate};
  int rv = nghttp2_session_server_new3(&session_, callbacks, this, option, &mem);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    session_ = nullptr;
    return false;
  }
  // nghttp2 takes a stream past its announced limit for a connection error, where the client may only be
  // refused that stream (RFC 9113, 5.1.2). It is told a limit twice the one the client is told (send()
  // writes that one into the frame), and refuses the streams past the announced one itself
  // (on_begin_headers); only a client past twice the limit ends its connection.
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 2 * k_max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, k_initial_window},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, k_max_frame_size},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, k_max_header_list},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
  return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, k_connection_window) == 0;
}

bool Frames::receive(const std::uint8_t* data, std::size_t size) {
  // Once given up, nothing more is decoded; the GOAWAY is on its way.
  if (gave_up_) return true;
  received_ += size;
  return nghttp2_session_mem_recv(session_, data, size) >= 0;
}

bool Frames::give_back_window() {
  if (unconsumed_connection_ == 0 || gave_up_) return true;
  // Only a peer that has used up a window waits for it: until then the window stays as it is, and DATA
  // beyond it cannot be told from DATA sent after an update.
  bool exhausted = nghttp2_session_get_local_window_size(session_) <= 0;
  for (const auto& [id, n] : unconsumed_streams_)
    exhausted = exhausted || nghttp2_session_get_stream_local_window_size(session_, id) <= 0;
  if (!exhausted) return true;
  if (nghttp2_session_consume_connection(session_, std::exchange(unconsumed_connection_, 0)) != 0)
    return false;
  for (const auto& [id, n] : unconsumed_streams_) nghttp2_session_consume_stream(session_, id, n);
  unconsumed_streams_.clear();
  return true;
}

bool Frames::send(std::string& out, std::size_t limit) {
  const std::size_t start = out.size();
  while (out.size() < limit) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return false;
    if (n == 0) break;
    sent_since_rest_ = true;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  if (!announced_ && out.size() > start) announce(out, start);
  return true;
}

void Frames::announce(std::string& out, std::size_t at) {
  announced_ = true;
  // The server's SETTINGS is the first frame it sends: its MAX_CONCURRENT_STREAMS becomes the announced one.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(out[at + i]); };
  if (out.size() - at < 9 || byte(3) != NGHTTP2_SETTINGS || (byte(4) & NGHTTP2_FLAG_ACK) != 0) return;
  const std::size_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
  if (out.size() - at < 9 + length) return;
  for (std::size_t entry = 9; entry + 6 <= 9 + length; entry += 6) {
    if ((byte(entry) << 8 | byte(entry + 1)) != NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) continue;
    for (int i = 0; i < 4; ++i)
      out[at + entry + 2 + static_cast<std::size_t>(i)] =
          static_cast<char>((k_max_concurrent_streams >> (24 - 8 * i)) & 0xFF);
  }
}

void* Frames::allocate(std::size_t size, void* user) {
  if (is_mapped(size)) {
    const std::size_t mapped = (size + k_page - 1) / k_page * k_page;
    void* at = map_block(mapped);
    if (!at) return nullptr;
    static_cast<Frames*>(user)->mapped_blocks_.push_back({at, size, mapped});
    return at;
  }
  void* base = std::malloc(k_header + size);
  if (!base) return nullptr;
  *static_cast<std::size_t*>(base) = size;
  return static_cast<char*>(base) + k_header;
}

Frames::Mapped* Frames::mapped(void* at) {
  for (auto& m : mapped_blocks_) {
    if (m.at == at) return &m;
  }
  return nullptr;
}

std::size_t Frames::size_of(void* at) {
  if (const Mapped* m = mapped(at)) return m->size;
  return *reinterpret_cast<std::size_t*>(static_cast<char*>(at) - k_header);
}

void Frames::release(void* at, void* user) {
  if (!at) return;
  auto* self = static_cast<Frames*>(user);
  if (Mapped* m = self->mapped(at)) {
    unmap_block(m->at, m->mapped);
    *m = self->mapped_blocks_.back();
    self->mapped_blocks_.pop_back();
    return;
  }
  std::free(static_cast<char*>(at) - k_header);
}

void* Frames::allocate_zeroed(std::size_t count, std::size_t size, void* user) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* at = allocate(count * size, user);
  // Mapped pages come zeroed already.
  if (at && !is_mapped(count * size)) std::memset(at, 0, count * size);
  return at;
}

void* Frames::reallocate(void* at, std::size_t size, void* user) {
  if (!at) return allocate(size, user);
  const std::size_t old = static_cast<Frames*>(user)->size_of(at);
  void* moved = allocate(size, user);
  if (!moved) return nullptr;
  std::memcpy(moved, at, std::min(size, old));
  release(at, user);
  return moved;
}

void Frames::rest() {
  if (!sent_since_rest_) return;
  sent_since_rest_ = false;
  if (requests_.empty()) std::vector<std::shared_ptr<Stream>>().swap(requests_);
  for (const auto& m : mapped_blocks_) {
    if (is_frame_buffer(m.size)) madvise(m.at, m.mapped, MADV_DONTNEED);
  }
}

bool Frames::finished() const {
  return !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_);
}

std::shared_ptr<Stream> Frames::next_request() {
  while (next_request_ < requests_.size()) {
    std::shared_ptr<Stream> stream = std::move(requests_[next_request_++]);
    if (next_request_ == requests_.size()) {
      requests_.clear();
      next_request_ = 0;
    } else if (next_request_ >= 64 && 2 * next_request_ >= requests_.size()) {
      // Taken ones are dropped from the front now and then, so that a line that never empties stays short.
      requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(next_request_));
      next_request_ = 0;
    }
    if (!stream->closed) return stream;
  }
  return nullptr;
}

void Frames::submit(Stream& stream) {
  const Response& r = stream.response;
  const Decimal status(r.status);
  const Decimal length(r.body.size());
  std::array<nghttp2_nv, 1 + k_max_response_fields> nva;  // :status, then the answer's own fields
  std::size_t count = 0;
  auto add = [&](std::string_view name, std::string_view value) {
    assert(count < nva.size());
    nva[count++] = {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
  };
  add(":status", status.view());
  for_each_field(r, {length.view(), {}, http_date()}, add);

  nghttp2_data_provider body{};
  body.source.ptr = &stream;
  body.read_callback = read_body;
  const bool with_body = stream.request.method != Method::head && !r.body.empty();
  if (with_body) {
    stream.answered = true;
    output_.add(r.body.size());
  } else {
    std::string().swap(stream.response.body);
  }
  for (const auto* field : {&r.allow_origin, &r.allow_methods, &r.allow_headers})
    if (*field) stream.unsent_fields += (*field)->size();
  output_.add(stream.unsent_fields);
  // nghttp2 copies the fields; the body is read from `stream`, which the stream table keeps until close.
  if (nghttp2_submit_response(session_, stream.id, nva.data(), count, with_body ? &body : nullptr) != 0) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
  }
  // Only the body is read from here on.
  stream.response.allow_origin.reset();
  stream.response.allow_methods.reset();
  stream.response.allow_headers.reset();
}

void Frames::release_request(Stream& stream) {
  stream.counted.release(stream.held);
  held_ -= stream.held;
  stream.held = 0;
  const Method method = stream.request.method;  // what submit() still reads
  // Moved out and destroyed: assigning an empty one over it would keep the target's buffer (a 64 kB
  // query, say) for as long as the stream stays open.
  { const RequestFields gone = std::move(stream.request); }
  stream.request = RequestFields{};
  stream.request.method = method;
}

int Frames::give_up(std::uint32_t code) {
  gave_up_ = true;
  nghttp2_session_terminate_session(session_, code);
  return NGHTTP2_ERR_PAUSE;
}

void Frames::last_stream() {
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
}

void Frames::cancel(Stream& stream) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
}

void Frames::close_all() {
  for (auto& [id, stream] : streams_) {
    stream->closed = true;
    if (stream->running) stream->cancel.emit(boost::asio::cancellation_type::terminal);
  }
  streams_.clear();
  requests_.clear();
  next_request_ = 0;
}

Stream* Frames::find(std::int32_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

int Frames::on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* header, void* user) {
  auto* self = static_cast<Frames*>(user);
  // Called for CONTINUATION frames too, which no other callback sees.
  if (header->type == NGHTTP2_HEADERS || header->type == NGHTTP2_CONTINUATION)
    self->header_block_open_ = (header->flags & NGHTTP2_FLAG_END_HEADERS) == 0;
  // A stream id a client has gone past names a stream that is closed, or was never opened and never can be
  // (RFC 9113, 5.1.1): HEADERS on it is a connection error, which nghttp2 would ignore. Only a stream
  // reset here may still see a HEADERS frame that was on its way, which is ignored.
  const std::int32_t id = header->stream_id;
  if (header->type == NGHTTP2_HEADERS && !self->gave_up_ &&
      id <= nghttp2_session_get_last_proc_stream_id(session) && self->find(id) == nullptr &&
      std::find(self->reset_.begin(), self->reset_.end(), id) == self->reset_.end()) {
    self->gave_up_ = true;
    nghttp2_session_terminate_session(self->session_, NGHTTP2_PROTOCOL_ERROR);
  }
  return 0;
}

int Frames::on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if (!is_request_headers(frame)) return 0;
  auto* self = static_cast<Frames*>(user);
  auto stream = std::make_shared<Stream>(self->client_, self->streams_.size());
  if (!stream->counted || self->streams_.size() >= k_max_concurrent_streams) {
    // Not tracked: its header block is decoded and dropped, and the client may send it again later.
    metrics::count(metrics::Event::stream_refused);
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
    return 0;
  }
  stream->id = frame->hd.stream_id;
  self->streams_.insert_or_assign(stream->id, std::move(stream));
  return 0;
}

int Frames::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_size, const std::uint8_t* value, std::size_t value_size, std::uint8_t,
                      void* user) {
  auto* self = static_cast<Frames*>(user);
  self->decoded_ += name_size + value_size;
  if (self->decoded_ > k_decoded_base + k_decoded_per_wire_byte * self->received_)
    return self->give_up(NGHTTP2_ENHANCE_YOUR_CALM);
  if (!is_request_headers(frame)) return 0;
  Stream* stream = self->find(frame->hd.stream_id);
  if (!stream) return 0;
  stream->header_list += name_size + value_size + k_field_overhead;
  // The rest of the block would have to be decoded only to keep the decoder in step, and the
  // connection need not be kept (RFC 9113, section 10.5.1).
  if (++stream->fields > k_max_fields || stream->header_list > k_max_header_list)
    return self->give_up(NGHTTP2_ENHANCE_YOUR_CALM);
  if (stream->refused) return 0;
  const std::string_view n(reinterpret_cast<const char*>(name), name_size);
  const std::string_view v(reinterpret_cast<const char*>(value), value_size);
  const std::size_t before = stream->request.bytes();
  if (n == ":method")
    stream->request.method = method_of(v);
  else if (n == ":path")
    stream->request.target.assign(v);
  else
    stream->request.keep(n, v);
  const std::size_t added = stream->request.bytes() - before;
  if (added == 0) return 0;
  const bool alone = self->held_ == stream->held;
  if ((!alone && self->held_ + added > k_held_per_connection) || !stream->counted.hold(added, alone)) {
    stream->refused = true;
    self->release_request(*stream);
    return 0;
  }
  stream->held += added;
  self->held_ += added;
  return 0;
}

int Frames::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Frames*>(user);
  if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK))
    self->settings_received_ = true;
  if (!is_request_headers(frame)) return 0;
  auto it = self->streams_.find(frame->hd.stream_id);
  if (it == self->streams_.end()) return 0;
  if (it->second->refused) {
    // Nothing of it was processed: the client may send it again (RFC 9113, section 8.7).
    metrics::count(metrics::Event::stream_refused);
    nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, it->first, NGHTTP2_REFUSED_STREAM);
    return 0;
  }
  self->requests_.push_back(it->second);
  return 0;
}

int Frames::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user) {
  auto* self = static_cast<Frames*>(user);
  if (code != NGHTTP2_NO_ERROR) {
    self->reset_[self->next_reset_] = id;
    self->next_reset_ = (self->next_reset_ + 1) % self->reset_.size();
  }
  auto it = self->streams_.find(id);
  if (it == self->streams_.end()) return 0;
  Stream& stream = *it->second;
  stream.closed = true;
  if (stream.answered) self->output_.taken(stream.response.body.size() - stream.sent, false);
  self->output_.taken(std::exchange(stream.unsent_fields, 0), false);
  // A running handler still views the request; it goes with the stream's last share.
  if (!stream.running) self->release_request(stream);
  if (stream.running) stream.cancel.emit(boost::asio::cancellation_type::terminal);
  self->unconsumed_streams_.erase(id);
  self->streams_.erase(it);
  return 0;
}

int Frames::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  auto* self = static_cast<Frames*>(user);
  if (Stream* stream = self->find(frame->hd.stream_id))
    self->output_.taken(std::exchange(stream->unsent_fields, 0));
  return 0;
}

int Frames::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t*,
                          std::size_t size, void* user) {
  // Request bodies are not read by any route: dropped, and their window given back.
  auto* self = static_cast<Frames*>(user);
  self->unconsumed_connection_ += size;
  self->unconsumed_streams_[id] += size;
  return 0;
}

ssize_t Frames::read_body(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                          std::uint32_t* flags, nghttp2_data_source* source, void* user) {
  auto* stream = static_cast<Stream*>(source->ptr);
  const std::string& body = stream->response.body;
  std::size_t n = std::min(size, body.size() - stream->sent);
  std::memcpy(out, body.data() + stream->sent, n);
  stream->sent += n;
  static_cast<Frames*>(user)->output_.taken(n);
  if (stream->sent == body.size()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    // All of it is in nghttp2's hands: the stream may stay open as long as the client likes, the body
    // does not stay with it.
    stream->answered = false;
    std::string().swap(stream->response.body);
  }
  return static_cast<ssize_t>(n);
}

}  // namespace http::http2
