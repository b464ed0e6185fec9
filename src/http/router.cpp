#include "http/router.hpp"

#include <boost/beast/core/string.hpp>

namespace http {

PathPattern::PathPattern(std::string_view pattern) {
  if (pattern.empty() || pattern[0] != '/') {
    throw std::invalid_argument("route " + std::string(pattern) + ": must begin with /");
  }
  const std::size_t colon = pattern.find("/:");
  if (colon == std::string_view::npos) {
    prefix_ = pattern;
    return;
  }
  const std::size_t name_begin = colon + 2;
  const std::size_t name_end = std::min(pattern.find('/', name_begin), pattern.size());
  // Both slashes around the parameter are kept: "/a/:id/b" gives prefix "/a/", name "id" and
  // suffix "/b".
  prefix_ = pattern.substr(0, name_begin - 1);
  name_ = pattern.substr(name_begin, name_end - name_begin);
  suffix_ = pattern.substr(name_end);
  has_param_ = true;
  if (name_.empty() || suffix_.find("/:") != std::string::npos) {
    throw std::invalid_argument("route " + std::string(pattern) + ": takes one named parameter at most");
  }
}

std::optional<std::string_view> PathPattern::match(std::string_view path) const {
  if (!has_param_) {
    if (path != prefix_) return std::nullopt;
    // An empty view still means a match; only nullopt means none.
    return std::string_view{};
  }
  // The strict length test demands a non-empty segment and keeps prefix and suffix from
  // overlapping: "/a//b" has 5 bytes, 3 + 2, and fails.
  if (path.size() <= prefix_.size() + suffix_.size() || !path.starts_with(prefix_) ||
      !path.ends_with(suffix_)) {
    return std::nullopt;
  }
  const std::string_view segment = path.substr(prefix_.size(), path.size() - prefix_.size() - suffix_.size());
  if (segment.find('/') != std::string_view::npos) return std::nullopt;
  return segment;
}

std::string_view path_of(std::string_view target) {
  // The absolute form (RFC 9112, 3.2.2), which a server must accept: its path follows the authority.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() || !boost::beast::iequals(target.substr(0, scheme.size()), scheme))
      continue;
    const std::size_t path = target.find_first_of("/?", scheme.size());
    if (path == std::string_view::npos || target[path] == '?') return "/";
    target.remove_prefix(path);
    break;
  }
  return target.substr(0, target.find('?'));
}

}  // namespace http
