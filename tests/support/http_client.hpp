#pragma once

#include <string>
#include <utility>
#include <vector>

namespace test {

// One answer as a real client saw it: status, header fields in order (names lower-cased), body.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  // The values of every field of that name, in order.
  std::vector<std::string> all(const std::string& name) const;
  // The one value of that field ("" when absent).
  std::string field(const std::string& name) const;
  bool has(const std::string& name) const { return !all(name).empty(); }
};

// Runs curl on one URL with extra arguments (e.g. "--http2-prior-knowledge", "-X POST",
// "-H 'origin: x'") and parses what it printed. Fails the test when curl itself fails.
Answer curl(const std::string& url, const std::string& arguments = "");

// The field names of an answer, in order, for comparing two answers' heads.
std::vector<std::string> field_names(const Answer& a);

}  // namespace test
