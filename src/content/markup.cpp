#include "content/markup.hpp"

#include <algorithm>
#include <iterator>

namespace content {

namespace {

// Elements an owner would write to shape a text, or to run something on the page; kept sorted. Type
// names of code ("Vec<T>", "List<String>") are mostly none of these.
// clang-format off
constexpr std::string_view k_elements[] = {
    "a", "applet", "article", "aside", "audio", "b", "base", "big", "blockquote", "body", "br", "button",
    "canvas", "caption", "center", "code", "dd", "details", "dialog", "div", "dl", "dt", "em", "embed",
    "font", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr",
    "html", "i", "iframe", "img", "input", "label", "li", "link", "main", "mark", "marquee", "math", "meta",
    "nav", "noscript", "object", "ol", "option", "p", "picture", "pre", "s", "script", "section", "select",
    "small", "source", "span", "strong", "style", "sub", "summary", "sup", "svg", "table", "tbody", "td",
    "template", "textarea", "tfoot", "th", "thead", "tr", "u", "ul", "video",
};
// clang-format on
static_assert(std::is_sorted(std::begin(k_elements), std::end(k_elements)));
constexpr std::size_t k_longest_name = 10;  // blockquote

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

std::string markup_tag(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    std::size_t i = at + 1;
    const bool closing = i < text.size() && text[i] == '/';
    if (closing) ++i;
    // The name: a letter, then letters and digits, lower-cased as it is read.
    std::string name;
    if (i < text.size() && is_alpha(text[i]))
      for (; i < text.size() && (is_alpha(text[i]) || (text[i] >= '0' && text[i] <= '9')); ++i) {
        if (name.size() == k_longest_name + 1) break;
        name += static_cast<char>(text[i] | 0x20);
      }
    // A tag's name ends at >, at a space before its attributes, or at the / of <br/>.
    if (name.empty() || name.size() > k_longest_name || i == text.size() ||
        !(text[i] == '>' || text[i] == '/' || is_space(text[i]))) {
      at = i;
      continue;
    }
    const std::size_t end = text.find_first_of("<>", i);
    if (end == std::string_view::npos) return {};
    at = end;
    if (text[end] == '<') continue;
    if (std::binary_search(std::begin(k_elements), std::end(k_elements), std::string_view(name)))
      return (closing ? "</" : "<") + name + ">";
  }
  return {};
}

}  // namespace content
