#pragma once

#include <cstddef>
#include <new>

namespace runtime {

// Room for the one operation an object keeps waiting for long stretches (a connection's wait on its
// socket), inside the object itself. Allocated from the heap each time, such small operations end up
// spread over pages that the rest of a burst of requests left free, and each of them keeps its page
// from going back to the system; here they live beside the object they belong to.
class HandlerSlot {
 public:
  HandlerSlot() = default;
  HandlerSlot(const HandlerSlot&) = delete;
  HandlerSlot& operator=(const HandlerSlot&) = delete;

  void* allocate(std::size_t size) {
    if (in_use_ || size > sizeof(storage_)) return ::operator new(size);
    in_use_ = true;
    return storage_;
  }
  void deallocate(void* p) {
    if (p == storage_)
      in_use_ = false;
    else
      ::operator delete(p);
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[256];
  bool in_use_ = false;
};

// The allocator that takes a handler's operation from a HandlerSlot (asio::bind_allocator), the heap when
// the slot is taken or too small.
template <typename T>
class SlotAllocator {
 public:
  using value_type = T;
  explicit SlotAllocator(HandlerSlot& slot) : slot_(&slot) {}
  template <typename U>
  SlotAllocator(const SlotAllocator<U>& other) : slot_(other.slot_) {}

  T* allocate(std::size_t n) { return static_cast<T*>(slot_->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) { slot_->deallocate(p); }

  template <typename U>
  bool operator==(const SlotAllocator<U>& other) const {
    return slot_ == other.slot_;
  }

 private:
  template <typename>
  friend class SlotAllocator;
  HandlerSlot* slot_;
};

}  // namespace runtime
