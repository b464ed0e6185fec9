#include "content/yaml_syntax.hpp"

#include <yaml-cpp/exceptions.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace content {

namespace {

// The flow bracket ([ or {) of `text` that is never closed, if one is open where the parser gave up: a line
// that comes back to the indentation of the line the bracket stands on, or the end of the file, while it is
// open. Quoted texts, comments and block texts are stepped over; brackets inside plain texts are text.
struct Unclosed {
  std::size_t pos;
  bool comment_inside;  // a " #" on its line made the rest of it a comment, the closing bracket with it
};
// Follows just enough YAML to know where a value can begin. With tags: [a, b on one line and name:
// x on the next, the second line's indent of 0 is not deeper than the bracket's line, so the
// bracket is returned. Of several open brackets the innermost is named, though the outermost one's
// line sets the indentation.
std::optional<Unclosed> unclosed_bracket(std::string_view text, std::size_t until) {
  struct Open {
    std::size_t pos;
    std::size_t indent;  // of the line the outermost bracket stands on
  };
  std::vector<Open> open;
  std::size_t line_indent = 0;
  std::optional<std::size_t> block_indent;  // inside a block text (| or >) begun on a line of this indent
  // node_start is true where a value may begin. Elsewhere quotes and brackets are plain
  // characters, so the apostrophe in it's opens nothing.
  bool node_start = true, line_start = true;
  std::optional<std::size_t> comment;  // where the last comment inside brackets began
  const auto unclosed = [&]() -> Unclosed {
    const std::size_t at = open.back().pos;
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    return {at, comment && *comment > at && *comment < line_end};
  };
  const auto space = [&](std::size_t p) {
    return p >= text.size() || text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n';
  };
  for (std::size_t p = 0; p < text.size() && p <= until; ++p) {
    const char c = text[p];
    if (line_start) {
      const std::size_t first = std::min(text.find_first_not_of(' ', p), text.size());
      const bool blank =
          first >= text.size() || text[first] == '\n' || text[first] == '\r' || text[first] == '#';
      line_indent = first - p;
      if (block_indent && (blank || line_indent > *block_indent)) {
        // Lands on the newline itself, and the loop's step moves past it with line_start still
        // set, so the next line is measured too.
        p = std::min(text.find('\n', p), text.size());
        continue;
      }
      block_indent.reset();
      if (!blank && !open.empty() && line_indent <= open.front().indent) return unclosed();
      line_start = false;
      node_start = true;
      // The loop's step brings p to first. At first = 0 the subtraction wraps to the largest value
      // and the step wraps it back to 0.
      p = first - 1;
      continue;
    }
    if (c == '\n') {
      line_start = true;
      continue;
    }
    if (c == '#' && (p == 0 || text[p - 1] == ' ' || text[p - 1] == '\t')) {
      if (!open.empty()) comment = p;
      // Stops one short of the newline, so that the next round sees it and sets line_start.
      p = std::min(text.find('\n', p), text.size()) - 1;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (!open.empty() && (c == ',' || c == ']' || c == '}')) {
      if (c != ',') open.pop_back();
      node_start = c == ',';
      continue;
    }
    // Inside brackets a colon may also stand right before a comma or a closer, as in {a:}. space()
    // is true at the end of the text, so text[p + 1] is read only within it.
    if (c == ':' && (space(p + 1) || (!open.empty() &&
                                      std::string_view(",]}").find(text[p + 1]) != std::string_view::npos))) {
      node_start = true;
      continue;
    }
    if (!node_start) continue;
    if (c == '[' || c == '{') {
      open.push_back({p, open.empty() ? line_indent : open.front().indent});
    } else if (c == '"' || c == '\'') {
      std::size_t q = p + 1;
      while (q < text.size() && text[q] != c) q += c == '"' && text[q] == '\\' ? 2 : 1;
      // For 'it''s' the scan stops at the first of the two quotes; p moves to the second, and as
      // node_start is still true it opens the rest as a new quoted text.
      if (c == '\'' && q + 1 < text.size() && text[q + 1] == '\'') {
        p = q;  // '' stands for one quote: the text goes on
        continue;
      }
      p = q;
      node_start = false;
    } else if ((c == '-' || c == '?') && open.empty() && space(p + 1)) {
      // a list item or a complex key: a node begins after it
    } else if ((c == '|' || c == '>') && open.empty()) {
      // Lines deeper than this one are then skipped whole, so brackets and quotes in the block
      // text are not read.
      block_indent = line_indent;
      p = std::min(text.find('\n', p), text.size()) - 1;
    } else {
      node_start = false;
    }
  }
  if (!open.empty()) return unclosed();
  return std::nullopt;
}

}  // namespace

Problem syntax_problem(const YAML::Exception& e, const LineIndex& lines) {
  namespace msg = YAML::ErrorMsg;
  const std::string_view text = lines.text();
  const std::size_t pos = std::min(static_cast<std::size_t>(std::max(0, e.mark.pos)), text.size());
  const auto problem = [&](std::size_t at, std::string message) {
    return Problem{lines.at(at), "", "not valid YAML: " + std::move(message)};
  };
  // What a scalar's own text says is wrong is said first: a bracket around it is open only because the
  // parser stopped inside.
  if (e.msg.starts_with(msg::INVALID_UNICODE))
    return problem(pos,
                   "this \\u escape names no character (half of a surrogate pair, D800 to DFFF, or past "
                   "10FFFF): write the character itself, or \\U and its eight hex digits");
  if (e.msg.starts_with(msg::INVALID_ESCAPE)) {
    // (Appended, not "\\" + rest: GCC 12 warns falsely of an overlap in that form at -O3.)
    std::string message(1, '\\');
    message.append(e.msg, std::string_view(msg::INVALID_ESCAPE).size())
        .append(" is no escape in a double-quoted text: write \\\\ for a backslash, or use single quotes");
    return problem(pos, std::move(message));
  }
  if (const auto bracket = unclosed_bracket(text, pos); bracket && bracket->pos < pos) {
    const bool list = text[bracket->pos] == '[';
    std::string message = list ? "this [ is never closed: end the list with ]"
                               : "this { is never closed: end the "
                                 "mapping with }";
    message +=
        bracket->comment_inside
            ? "; a # after a space begins a comment, which hides the rest of its line: quote a text that "
              "holds it (color: \"#E34F26\")"
            : std::string(", or quote a text that begins with ") + (list ? "[" : "{");
    return problem(bracket->pos, std::move(message));
  }
  std::size_t line_start = pos;
  while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
  const std::size_t indent_end = std::min(text.find_first_not_of(" \t", line_start), text.size());
  if (text.substr(line_start, indent_end - line_start).find('\t') != std::string_view::npos ||
      e.msg.starts_with(msg::TAB_IN_INDENTATION))
    return problem(line_start, "a tab in the indentation: indent with spaces only");
  const char here = pos < text.size() ? text[pos] : '\0';
  if (e.msg == msg::END_OF_SEQ_FLOW || e.msg == msg::END_OF_MAP_FLOW)
    return problem(pos, "a [ or { above is never closed: end it with ] or }");
  if (e.msg == msg::MAP_VALUE)
    return problem(pos,
                   "a \": \" where no key can begin: quote a text that holds \": \" (title: \"a: b\"), or "
                   "line the key up with the keys of its mapping");
  if (e.msg == msg::END_OF_MAP || e.msg == msg::END_OF_SEQ || e.msg == msg::MAP_KEY)
    return problem(pos,
                   "this line's indentation does not fit the lines above: a key lines up with the other keys "
                   "of its mapping, a list item (\"- \") with the other items of its list");
  if (e.msg == msg::BLOCK_ENTRY)
    return problem(pos,
                   "a list item (\"- \") where none can stand: line it up with the other items of its list, "
                   "under the key the list belongs to");
  if (e.msg == msg::FLOW_END)
    return problem(pos, std::string("this ") + (here == '}' ? "}" : "]") +
                            " closes nothing: remove it, or quote the text it is part of");
  if (e.msg == msg::UNKNOWN_TOKEN)
    return problem(
        pos, "a text that begins with " + std::string(1, here == '\0' ? '@' : here) + " must be in quotes");
  if (e.msg.starts_with(msg::UNKNOWN_ANCHOR))
    return problem(pos,
                   "a text that begins with * names an anchor (&name) given above, and there is none: "
                   "put the text in quotes");
  if (e.msg == msg::ALIAS_NOT_FOUND || e.msg == msg::ANCHOR_NOT_FOUND ||
      e.msg.starts_with("invalid anchor") || e.msg.starts_with("invalid alias"))
    return problem(pos, "a text that begins with * or & must be in quotes");
  if (e.msg == msg::EOF_IN_SCALAR)
    return problem(pos, "a quoted text is never closed: end it with its quote");
  if (e.msg == msg::DOC_IN_SCALAR)
    return problem(pos, "a line that begins with --- or ... ends the document: indent it, or quote the text");
  if (e.msg == msg::CHAR_IN_BLOCK || e.msg.starts_with("cannot set zero indentation"))
    return problem(
        pos,
        "after | or > only an indentation number or - and + may stand: the text begins on the next "
        "line");
  if (e.msg.starts_with("cannot assign multiple"))
    return problem(pos, "a value can carry one anchor (&), one tag (!) and no alias beside them");
  return problem(pos, e.msg);
}

}  // namespace content
