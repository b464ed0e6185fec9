// The site file's writer: a site whose texts, skill names and tags are any UTF-8 (without U+0000, which the
// database cannot hold, and not beginning as a placeholder), and whose url_name is a path segment, is
// written as YAML that reads back, without a problem, as the very same texts, and writing what was read
// gives the same bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/address.hpp"
#include "content/check.hpp"
#include "content/read.hpp"
#include "content/write.hpp"
#include "text/utf8.hpp"

namespace {

std::string text_from(FuzzedDataProvider& in) {
  std::string s = in.ConsumeRandomLengthString(40);
  for (char& c : s)
    if (c == '\0') c = ' ';
  if (!text::is_valid_utf8(s)) return "x";
  return s.starts_with(content::k_placeholder) ? "x" + s : s;  // which check reports, by design
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  content::Site site;
  // A url_name is a folder of the rendered site: check refuses any other.
  std::string url_name = text_from(in);
  if (!content::safe_url_name(url_name)) url_name = "x";
  site.languages.push_back({1, {url_name, text_from(in), text_from(in), text_from(in)}, {}, {}});
  site.profile.emplace().fields.full_name = "A";  // a site file without one is refused
  const std::string skill = text_from(in);
  site.skills.push_back({1, {skill, text_from(in), std::nullopt, text_from(in), in.ConsumeBool()}, {}, {}});
  for (int i = 1; i <= 3 && in.remaining_bytes() > 0; ++i) {
    content::Project& p = site.projects.emplace_back();
    p.id = i;
    p.fields.type_project = text_from(in);
    p.texts.push_back({url_name, {text_from(in), text_from(in), std::nullopt}, {}});
    p.tags.push_back({skill, {}});
  }

  const std::string written = content::write_site(site);
  content::ReadResult r = content::read_and_check(written);
  if (!r.problems.empty()) std::abort();
  if (r.site.languages.size() != 1 || r.site.languages[0].fields != site.languages[0].fields) std::abort();
  if (r.site.skills.size() != 1 || r.site.skills[0].fields != site.skills[0].fields) std::abort();
  if (r.site.projects.size() != site.projects.size()) std::abort();
  for (std::size_t i = 0; i < site.projects.size(); ++i) {
    const auto &a = site.projects[i], &b = r.site.projects[i];
    if (a.fields != b.fields || b.texts.size() != 1 || b.texts[0].url_name != url_name ||
        a.texts[0].fields != b.texts[0].fields || b.tags.size() != 1 || b.tags[0].skill != skill)
      std::abort();
  }
  if (content::write_site(r.site) != written) std::abort();
  return 0;
}
