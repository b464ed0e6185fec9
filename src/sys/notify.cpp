#include "sys/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

// The notification protocol is one datagram on a Unix socket, stable and documented for services to
// speak themselves; these lines spare the service a library (and the libraries it loads) for it.
namespace sys {

bool notify(std::string_view address, std::string_view state) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if (address.size() < 2 || address.size() >= sizeof to.sun_path) return false;
  if (address[0] != '/' && address[0] != '@') return false;
  std::memcpy(to.sun_path, address.data(), address.size());
  socklen_t length = offsetof(sockaddr_un, sun_path) + address.size();
  if (address[0] == '@')
    to.sun_path[0] = '\0';  // an abstract name is exactly its bytes, with no terminator
  else
    ++length;

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

bool notify_service_manager(std::string_view state) {
  const char* address = std::getenv("NOTIFY_SOCKET");
  return address && notify(address, state);
}

}  // namespace sys
