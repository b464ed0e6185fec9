#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/environment.hpp"

namespace env {

struct Assignment {
  std::string key;
  std::string value;
  bool operator==(const Assignment&) const = default;
};

// The assignments of an environment file, in order, up to (not including) the first line that is
// malformed or not valid UTF-8. References are substituted from `environment` first, then from
// earlier lines of the file.
std::vector<Assignment> parse(std::string_view text, const sys::Lookup& environment);

// The first regular file named ".env" in `start` or one of its ancestors; nullopt when there is none
// or a directory on the way cannot be searched.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& start);

// Finds the file from the working directory and sets every variable it assigns that the process
// environment does not hold yet. Silent: any failure just loads less.
void load();

}  // namespace env
