// The environment-file grammar: any text parses to assignments without crashing, and what it yields
// is well-formed (keys by the key grammar, every text valid UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "env/dotenv.hpp"
#include "text/utf8.hpp"

namespace {

bool is_key(std::string_view key) {
  if (key.empty() || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_')) return false;
  for (char c : key)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const sys::Lookup environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/user";
    if (name == "EMPTY") return "";
    if (name == "SPACED") return " a b ";
    return std::nullopt;
  };
  for (const auto& a : env::parse(text, environment)) {
    if (!is_key(a.key) || !text::is_valid_utf8(a.value)) std::abort();
  }
  return 0;
}
