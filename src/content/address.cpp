/*
 * Classifies an address by its text alone: one function takes off a leading scheme, the other
 * judges whether text without one starts with a host name. Neither allocates, and the scheme
 * returned is a view into the caller's text.
 */
#include "content/address.hpp"

namespace content {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string_view address_scheme(std::string_view address) {
  if (address.empty() || !is_alpha(address.front())) return {};
  for (std::size_t i = 1; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ':') return address.substr(0, i);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

bool looks_like_host(std::string_view address) {
  if (address.starts_with("www.")) return true;
  const std::size_t slash = address.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  // A host name's labels, the last one letters only (a top-level domain): "docs/a.pdf" is a path.
  const std::string_view host = address.substr(0, slash);
  const std::size_t dot = host.rfind('.');
  // In "x.org/a" the host is "x.org" with its dot at 1, so 5 - 1 - 1 = 3 characters follow;
  // "v1.2/a" leaves one and stays a path.
  if (dot == std::string_view::npos || host.size() - dot - 1 < 2) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (i > dot ? !is_alpha(c) : !(is_alpha(c) || is_digit(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace content
