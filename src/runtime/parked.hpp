#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <memory>

namespace runtime {

// A suspended coroutine's completion handler, completed from whichever thread has its answer: the
// coroutine resumes on its own executor.
struct Parked {
  virtual ~Parked() = default;
  virtual void complete() = 0;
};

template <class Handler>
struct ParkedHandler final : Parked {
  explicit ParkedHandler(Handler h) : handler(std::move(h)) {}
  void complete() override {
    auto executor = boost::asio::get_associated_executor(handler);
    boost::asio::post(executor, std::move(handler));
  }
  Handler handler;
};

template <class Handler>
std::unique_ptr<Parked> park(Handler handler) {
  return std::make_unique<ParkedHandler<Handler>>(std::move(handler));
}

}  // namespace runtime
