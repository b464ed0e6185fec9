#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// An HTML writer whose only way to put a text into the page escapes it: tag and attribute names are
// literals of this program (checked when it is compiled), and every value and text is escaped for where
// it goes. Nothing the site's content holds can become markup.
namespace page {

// A tag or attribute name: a string literal of lower-case letters, digits, '-' and ':', never data.
class Name {
 public:
  template <std::size_t N>
  consteval Name(const char (&literal)[N]) : text_(literal, N - 1) {
    if (N < 2) throw "an empty name";
    for (char c : text_)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':'))
        throw "a name holds a character that markup would read";
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// An attribute; one without a value (std::nullopt-like: `present` false) is left out, so that a missing
// value leaves nothing behind. A boolean attribute (hidden) has an empty value.
struct Attr {
  Name name;
  std::string_view value;
  bool present = true;
};

// Attr for an optional value: left out when the value is empty.
inline Attr attr_if(Name name, std::string_view value) {
  return {name, value, !value.empty()};
}

class Html {
 public:
  // <tag a="v">, to be closed by close().
  void open(Name tag, std::initializer_list<Attr> attributes = {});
  void close();
  // An element holding only a text: <tag a="v">text</tag>.
  void element(Name tag, std::string_view text, std::initializer_list<Attr> attributes = {});
  // An element holding a text of the owner's, isolated (<bdi>) so that a name or title in another script
  // keeps its own direction while the element keeps the page's alignment.
  void isolated(Name tag, std::string_view text, std::initializer_list<Attr> attributes = {});
  // A void element (meta, link, img): no content, no end tag.
  void empty(Name tag, std::initializer_list<Attr> attributes = {});
  void text(std::string_view text);
  // A line break between blocks, for the source's readers; not content.
  void newline() { out_ += '\n'; }
  // A data block of JSON (application/ld+json): `json` is serialized JSON, whose '<', '>' and '&' are
  // written as escapes so that no text in it can end the element.
  void json_data(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take();

 private:
  void attributes(std::initializer_list<Attr> list);
  std::string out_;
  std::vector<std::string_view> open_;
};

// Text escaped for an element's content or an attribute's value. Characters that HTML does not allow
// (C0 and C1 controls other than tab, line feed and carriage return, U+FFFE-like noncharacters) and
// ill-formed UTF-8 become U+FFFD, so that any text gives a valid page.
void append_escaped(std::string& out, std::string_view text, bool attribute);

// Whether an href or src value is one the page may carry: a reference inside the site (a path, '#id'),
// or an absolute http, https, mailto or tel address.
bool allowed_address(std::string_view value);

}  // namespace page
