/*
 * Lets the curl program make a request and turns the files it writes into an Answer. curl() takes
 * the status from the first line, then the fields up to the blank line, then the body as raw
 * bytes. Names are stored in lower case, so all() and field() must be asked in lower case too.
 */
#include "http_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "process.hpp"

namespace test {

std::vector<std::string> Answer::all(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields)
    if (k == name) out.push_back(v);
  return out;
}

// A repeated field fails the test but still returns its first value; use all() where repeats are
// expected.
std::string Answer::field(const std::string& name) const {
  auto values = all(name);
  EXPECT_LE(values.size(), 1u) << name;
  return values.empty() ? "" : values.front();
}

Answer curl(const std::string& url, const std::string& arguments) {
  // The names differ by process only, so calls within one process must not overlap.
  const std::string head_file = "/tmp/vitae-curl-head-" + std::to_string(getpid());
  const std::string body_file = "/tmp/vitae-curl-body-" + std::to_string(getpid());
  int status = 0;
  shell("curl -sS --max-time 20 -D " + head_file + " -o " + body_file + " " + arguments + " '" + url + "'",
        &status);
  EXPECT_EQ(status, 0) << "curl " << arguments << " " << url;

  Answer a;
  std::ifstream head(head_file);
  std::string line;
  if (std::getline(head, line)) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    auto sp = line.find(' ');
    if (sp != std::string::npos) a.status = std::atoi(line.c_str() + sp + 1);
  }
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // If curl dumped several heads, only the first is parsed.
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    // For a value of spaces only the search gives npos, and the erase empties it.
    value.erase(0, value.find_first_not_of(' '));
    a.fields.emplace_back(name, value);
  }
  std::ifstream body(body_file, std::ios::binary);
  std::stringstream s;
  s << body.rdbuf();
  a.body = s.str();
  unlink(head_file.c_str());
  unlink(body_file.c_str());
  return a;
}

std::vector<std::string> field_names(const Answer& a) {
  std::vector<std::string> names;
  for (const auto& f : a.fields) names.push_back(f.first);
  return names;
}

}  // namespace test
