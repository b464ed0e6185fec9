/*
 * Sorts address texts by their characters alone; nothing is fetched or looked up. address_scheme
 * is the base of the rest: address_host cuts out the authority behind the scheme, on_code_host
 * judges that host, and safe_relative_path refuses a text that has a scheme. No state is shared.
 * The views that address_scheme and address_host return point into the caller's text, which must
 * outlive them.
 */
#include "content/address.hpp"

#include <string>

#include "text/ascii.hpp"

namespace content {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_control(char c) {
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and count
  // as controls.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// "." or "%2e", as the URL parser reads a path segment.
bool is_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}

// ".", "..", or either with its dots percent-encoded ("%2e.", ".%2E", …).
bool is_dot_segment(std::string_view segment) {
  if (is_dot(segment)) return true;
  // Tries each split in two: "%2e." passes as "%2e" and ".", while "..." has no split into two
  // single dots.
  for (std::size_t first = 1; first < segment.size(); ++first)
    if (is_dot(segment.substr(0, first)) && is_dot(segment.substr(first))) return true;
  return false;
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
  // "x.org/a" leaves 5 - 1 - 1 = 3 characters after the last dot; "a.b/c" leaves 1 and stays a
  // path.
  if (dot == std::string_view::npos || host.size() - dot - 1 < 2) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (i > dot ? !is_alpha(c) : !(is_alpha(c) || is_digit(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

std::string_view address_host(std::string_view address) {
  const std::string_view scheme = address_scheme(address);
  if (scheme.empty() || address.substr(scheme.size()).substr(0, 3) != "://") return {};
  std::string_view authority = address.substr(scheme.size() + 3);
  // Cut before the search for @, so that an @ in the path or query is not taken for the end of the
  // user part.
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  // Handled before the port is cut, as the address has colons of its own. Without a ], npos + 1
  // wraps to 0 and the host is empty.
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);  // IPv6
  return authority.substr(0, authority.find(':'));
}

bool safe_relative_path(std::string_view path) {
  if (path.empty() || !address_scheme(path).empty() || path.front() == '/') return false;
  for (const char c : path)
    if (c == '\\' || is_control(c)) return false;
  // The segments of the path alone: "..?x" is the folder above, with a query.
  const std::string_view segments = path.substr(0, path.find_first_of("?#"));
  for (std::size_t start = 0;;) {
    const std::size_t end = segments.find('/', start);
    // Tested before the return below, so the last segment counts too; there end is npos, and
    // substr stops at the end of the text.
    if (is_dot_segment(segments.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool safe_url_name(std::string_view url_name) {
  constexpr std::size_t k_longest = 35;
  if (url_name.empty() || url_name.size() > k_longest) return false;
  if (!is_alpha(url_name.front()) && !is_digit(url_name.front())) return false;
  for (const char c : url_name)
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_') return false;
  return true;
}

bool on_code_host(std::string_view address) {
  std::string host = text::ascii_lower(address_host(address));
  if (host.starts_with("www.")) host.erase(0, 4);
  for (std::string_view known :
       {"github.com", "gitlab.com", "bitbucket.org", "codeberg.org", "sr.ht", "git.sr.ht"})
    if (host == known) return true;
  const std::size_t dot = host.find('.');
  if (dot == std::string::npos || dot + 1 == host.size()) return false;
  // Only the whole first label counts: "git.example.org" matches, "mygit.example.org" does not.
  const std::string_view label = std::string_view(host).substr(0, dot);
  return label == "git" || label == "gitlab" || label == "gitea";
}

}  // namespace content
