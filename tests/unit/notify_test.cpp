/*
 * Sends READY=1 through sys::notify to a test socket bound as a file or under an abstract name,
 * expects the same text back, and expects false for unusable addresses.
 */
#include "sys/notify.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/notify_socket.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Notify, ReachesASocketFileOrAnAbstractName) {
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract" : "file");
    test::NotifySocket manager(abstract);
    EXPECT_TRUE(sys::notify(manager.address(), "READY=1"));
    EXPECT_EQ(manager.receive(1s), "READY=1");
  }
}

TEST(Notify, RefusesAddressesOfNeitherFormAndSocketsThatAreNotThere) {
  // A bare @ is the abstract prefix with no name after it.
  const std::string cases[] = {
      "",
      "@",
      "relative/notify",
      "/" + std::string(200, 'x'),  // longer than a socket address holds
      "/tmp/vitae-test-notify-nobody-listens-here",
  };
  for (const auto& address : cases) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(sys::notify(address, "READY=1"));
  }
}

}  // namespace
