/*
 * Builds an HTML page as one growing string, escaping text on its way in. Elements opened with
 * open() go on a stack of names; close() takes the innermost one off and writes its end tag, so
 * nesting follows the order of calls. element(), isolated() and json_data() are built from that
 * pair and leave the stack as they found it. take() hands the string over once the stack is empty.
 */
#include "page/html.hpp"

#include <stdexcept>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace page {

namespace {

bool allowed_code_point(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return true;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // The mask drops the lowest bit and the plane, so the last two code points of every plane are
  // refused: U+1FFFE and U+1FFFF both give 0xFFFE.
  return (c & 0xFFFE) != 0xFFFE;
}

}  // namespace

// Appends to `out` without clearing it. ASCII is handled byte by byte; longer sequences are
// decoded and, when allowed, copied as the bytes they came in. In the switch, `continue` goes on
// to the next character, while `break` falls out to the line that writes the byte unchanged, as
// for a quote outside an attribute.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      switch (byte) {
        case '&':
          out += "&amp;";
          continue;
        case '<':
          out += "&lt;";
          continue;
        case '>':
          out += "&gt;";
          continue;
        case '"':
          if (attribute) {
            out += "&quot;";
            continue;
          }
          break;
        default:
          if (!allowed_code_point(byte)) {
            out += "\uFFFD";
            continue;
          }
      }
      out += static_cast<char>(byte);
      continue;
    }
    const std::size_t start = pos;
    const auto c = text::next_code_point(text, pos);
    if (!c) {
      // Passes a byte even when nothing could be decoded, so that the loop ends on ill-formed
      // input too.
      ++pos;
      out += "\uFFFD";
    } else if (!allowed_code_point(*c)) {
      out += "\uFFFD";
    } else {
      out.append(text, start, pos - start);
    }
  }
}

bool allowed_address(std::string_view value) {
  // A scheme is what comes before the first ':' when no '/', '?' or '#' comes before it.
  const std::size_t colon = value.find(':');
  // "/a:b" has its '/' at 0, before the ':' at 2, so it has no scheme and is allowed. With none of
  // the three characters, the search gives npos, which is never below `colon`.
  if (colon == std::string_view::npos || value.find_first_of("/?#") < colon) return true;
  const std::string scheme = text::ascii_lower(value.substr(0, colon));
  if (scheme == "mailto" || scheme == "tel") return true;
  // "http:x" is refused: the part from the colon on must start with "://".
  return (scheme == "http" || scheme == "https") && value.substr(colon).starts_with("://");
}

void Html::attributes(std::initializer_list<Attr> list) {
  for (const Attr& a : list) {
    if (!a.present) continue;
    const std::string_view name = a.name.text();
    // A last guard: the renderer passes only addresses it checked.
    if ((name == "href" || name == "src") && !allowed_address(a.value))
      throw std::logic_error("an address with a scheme the page does not carry reached the writer");
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_escaped(out_, a.value, true);
    out_ += '"';
  }
}

void Html::open(Name tag, std::initializer_list<Attr> list) {
  out_ += '<';
  out_ += tag.text();
  attributes(list);
  out_ += '>';
  // The stack keeps only views, which stay valid because a Name can be made only from a literal.
  open_.push_back(tag.text());
}

void Html::close() {
  if (open_.empty()) throw std::logic_error("close() without an open element");
  out_ += "</";
  out_ += open_.back();
  out_ += '>';
  open_.pop_back();
}

void Html::element(Name tag, std::string_view content, std::initializer_list<Attr> list) {
  open(tag, list);
  text(content);
  close();
}

void Html::isolated(Name tag, std::string_view content, std::initializer_list<Attr> list) {
  open(tag, list);
  element("bdi", content);
  close();
}

// Puts nothing on the stack, so no close() belongs to it.
void Html::empty(Name tag, std::initializer_list<Attr> list) {
  out_ += '<';
  out_ += tag.text();
  attributes(list);
  out_ += '>';
}

void Html::text(std::string_view content) {
  append_escaped(out_, content, false);
}

void Html::json_data(std::string_view json) {
  open("script", {{"type", "application/ld+json"}});
  for (char c : json) {
    switch (c) {
      case '<':
        out_ += "\\u003c";
        break;
      case '>':
        out_ += "\\u003e";
        break;
      case '&':
        out_ += "\\u0026";
        break;
      default:
        out_ += c;
    }
  }
  close();
}

std::string Html::take() {
  if (!open_.empty()) throw std::logic_error("the page still has open elements");
  return std::move(out_);
}

}  // namespace page
