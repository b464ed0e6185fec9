// from-jsonresume on any bytes: it ends, within the fuzzer's bounds, in a conversion or in errors that each
// stand at a place of the text; a JSON text it reads, written back and read again, is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "content/failure.hpp"
#include "content/json_document.hpp"
#include "content/jsonresume.hpp"
#include "content/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const content::JsonRead read = content::read_json(text);
  if (read.error.empty()) {
    const std::string written = content::write_json(read.root, true);
    const content::JsonRead again = content::read_json(written);
    if (!again.error.empty() || content::write_json(again.root, true) != written) std::abort();
  } else if (read.error_at > size) {
    std::abort();
  }
  // The same text as two languages' files, side by side.
  try {
    const content::Conversion c =
        content::from_jsonresume({{"en", "en.json", text}, {"fr", "fr.json", text}});
    content::write_site(c.site);
    if (!content::read_json(c.left_out).error.empty()) std::abort();
  } catch (const content::Failure&) {
  }
  return 0;
}
