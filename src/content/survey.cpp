/*
 * Screens a site file's text before it is loaded and turns what it finds into problems. clean_utf8
 * replaces bytes one for one, so a position in the cleaned text is also one in the original, and
 * report_invalid_utf8 can place each finding by line and value. may_need_survey is a cheap scan
 * that tells whether survey is worth its second parse. survey runs yaml-cpp's parser with a Survey
 * as event handler, which keeps running totals and throws from a callback to stop the parse;
 * survey catches that and fills Findings.
 */
#include "content/survey.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <istream>

#include "text/utf8.hpp"

namespace content {

namespace {

// A pass over the parser's events, beside the loading, that stops at what the reader must not walk:
// nesting past the limit, aliases that stand for too much once copied (each alias counts for the whole
// value its anchor names, aliases within included) or for a value they stand inside. It stops at the
// first value of a second document, unread.
class Survey : public YAML::EventHandler {
 public:
  // Thrown from a callback through the parser. It does not derive from YAML::Exception, so survey
  // can tell a refusal from a syntax error.
  struct Refused {
    YAML::Mark at;
    std::string message;
  };
  struct SecondDocument {
    YAML::Mark at;
  };

  Survey(const ReadLimits& limits, const LineIndex& lines) : limits_(limits), lines_(lines) {}

  bool past_first() const { return documents_ > 1; }

  void OnDocumentStart(const YAML::Mark&) override {
    // The totals need no reset here, because value() throws at the first value of a second
    // document.
    ++documents_;
    anchors_.clear();  // anchors are numbered anew in each document
  }
  void OnDocumentEnd() override {}

  // The name comes in an event of its own, ahead of the value it belongs to, so it waits in
  // next_anchor_ until name() files it under the parser's number.
  void OnAnchor(const YAML::Mark& at, const std::string& name) override { next_anchor_ = {name, at}; }

  void OnNull(const YAML::Mark& at, YAML::anchor_t anchor) override { scalar(at, anchor, 0); }
  void OnScalar(const YAML::Mark& at, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    scalar(at, anchor, value.size());
  }
  void OnSequenceStart(const YAML::Mark& at, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(at, anchor);
  }
  void OnMapStart(const YAML::Mark& at, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(at, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapEnd() override { close(); }

  void OnAlias(const YAML::Mark& at, YAML::anchor_t anchor) override {
    // The alias counts as one value itself, besides the copies added below. With &x [1, 2] counted
    // as 3 values, [*x, *x] comes to 1 + 2 * (1 + 3) = 9, of which 6 are copies.
    value(at);
    const Anchor* named = anchor < anchors_.size() ? &anchors_[anchor] : nullptr;
    // An anchor is registered when its collection opens but marked closed only when it ends, so in
    // &a [1, *a] the alias finds it still open.
    if (named == nullptr || !named->closed)
      throw Refused{
          at, "the alias" + of(named) + " stands inside the value it names, which would repeat without end"};
    // The anchor's counts already hold what aliases within it added, so anchors that each repeat
    // the one before multiply here without anything being expanded.
    values_ += named->values;
    bytes_ += named->bytes;
    copied_values_ += named->values;
    copied_bytes_ += named->bytes;
    if (copied_values_ > limits_.alias_values)
      throw Refused{at, "with the alias" + of(named) + ", the file's aliases repeat more than " +
                            grouped(limits_.alias_values) + " values: write the entries out instead"};
    if (copied_bytes_ > limits_.alias_bytes)
      throw Refused{at, "with the alias" + of(named) + ", the file's aliases repeat more than " +
                            bytes(limits_.alias_bytes) + " of text: write the entries out instead"};
  }

 private:
  struct Anchor {
    std::string name;
    YAML::Mark at;
    bool closed = false;
    std::uint64_t values = 0, bytes = 0;  // of the value it names, its aliases copied
  };
  struct Open {
    YAML::anchor_t anchor;
    std::uint64_t values, bytes;  // counted before it
  };

  static std::string bytes(std::uint64_t n) {
    // 2097152 is shown as 2 MiB, while 2097153 is given in bytes.
    return n % (1u << 20) == 0 ? grouped(n >> 20) + " MiB" : grouped(n) + " bytes";
  }

  std::string of(const Anchor* a) const {
    if (a == nullptr) return "";
    return " *" + a->name + " (anchored at line " + std::to_string(lines_.at(a->at.pos).line) + ")";
  }

  void value(const YAML::Mark& at) {
    if (documents_ > 1) throw SecondDocument{at};
    ++values_;
  }

  void name(YAML::anchor_t anchor) {
    if (anchor == YAML::NullAnchor) return;
    // The parser numbers anchors from 1, as 0 is NullAnchor, so the first element stays unused.
    // Growing may move the elements: a reference into anchors_ has to be taken after this call.
    if (anchors_.size() <= anchor) anchors_.resize(anchor + 1);
    anchors_[anchor] = {std::move(next_anchor_.name), next_anchor_.at};
    next_anchor_ = {};
  }

  void scalar(const YAML::Mark& at, YAML::anchor_t anchor, std::size_t size) {
    value(at);
    bytes_ += size;
    if (anchor == YAML::NullAnchor) return;
    name(anchor);
    Anchor& a = anchors_[anchor];
    a.closed = true;
    a.values = 1;
    a.bytes = size;
  }

  void open(const YAML::Mark& at, YAML::anchor_t anchor) {
    // Tested before the push: with a depth of 3, three open collections pass and a fourth is
    // refused.
    if (open_.size() >= limits_.depth)
      throw Refused{at, "nested deeper than " + grouped(limits_.depth) +
                            " levels (lists and mappings inside each other), where a site file needs 5"};
    // The totals are saved before value() counts the collection, so the difference taken in
    // close() includes the collection itself.
    open_.push_back({anchor, values_, bytes_});
    value(at);
    name(anchor);
  }

  void close() {
    const Open o = open_.back();
    open_.pop_back();
    // Collections without an anchor are pushed and popped too, because the size of open_ is the
    // nesting depth.
    if (o.anchor == YAML::NullAnchor) return;
    Anchor& a = anchors_[o.anchor];
    a.closed = true;
    a.values = values_ - o.values;
    a.bytes = bytes_ - o.bytes;
  }

  const ReadLimits& limits_;
  const LineIndex& lines_;
  int documents_ = 0;
  std::vector<Open> open_;
  std::vector<Anchor> anchors_;  // by the parser's number
  struct {
    std::string name;
    YAML::Mark at;
  } next_anchor_;
  std::uint64_t values_ = 0, bytes_ = 0;                // of the document as the reader would walk it
  std::uint64_t copied_values_ = 0, copied_bytes_ = 0;  // of that, what aliases repeat
};

}  // namespace

Utf8Cleaned clean_utf8(std::string_view text) {
  Utf8Cleaned out;
  std::size_t run_end = 0;
  for (std::size_t at = 0; at < text.size();) {
    // The result counts from `at`, not from the start of the text.
    const std::size_t bad = text::invalid_utf8_at(text.substr(at));
    if (bad == std::string_view::npos) break;
    if (out.clean.empty()) out.clean = text;
    // A bad byte right after the last one continues its run: for "a", FF, FE, "b" the clean text
    // is "a__b" and only position 1 is listed.
    if (out.invalid.empty() || run_end != at + bad) out.invalid.push_back(at + bad);
    out.clean[at + bad] = '_';
    at += bad + 1;
    run_end = at;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    // A CR alone ends a line in YAML as CRLF does (old Mac files), which yaml-cpp does not know.
    if (c == '\r' && (at + 1 == text.size() || text[at + 1] != '\n')) {
      if (out.clean.empty()) out.clean = text;
      out.clean[at] = '\n';
      continue;
    }
    if ((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' || c == '\r') continue;
    if (out.clean.empty()) out.clean = text;
    out.controls.emplace_back(at, c);
    out.clean[at] = '_';
  }
  return out;
}

void report_invalid_utf8(const Utf8Cleaned& cleaned, std::vector<std::pair<std::size_t, std::string>> spots,
                         const LineIndex& lines, std::vector<Problem>& problems) {
  // The binary search below needs the spots in order. Of several at one position, the stable sort
  // keeps the caller's last one last, and that one is chosen.
  std::stable_sort(spots.begin(), spots.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto path_at = [&](std::size_t pos) -> const std::string& {
    // Finds the last spot at or before pos: with spots at 0, 10 and 25, position 12 belongs to the
    // one at 10. A position before the first spot has an empty path.
    const auto after = std::upper_bound(spots.begin(), spots.end(), pos,
                                        [](std::size_t p, const auto& spot) { return p < spot.first; });
    static const std::string k_no_path;
    return after == spots.begin() ? k_no_path : std::prev(after)->second;
  };
  // Each kind once per line and value.
  const auto report = [&](const auto& positions, auto position_of, auto message_of) {
    const std::string* last_path = nullptr;
    int last_line = 0;
    for (const auto& item : positions) {
      const std::size_t pos = position_of(item);
      const std::string& path = path_at(pos);
      const Mark at = lines.at(pos);
      // Comparing with the last reported problem is enough, since positions come in ascending
      // order. The pointer stays valid because path_at returns references into spots or to the
      // static string.
      if (last_path != nullptr && at.line == last_line && *last_path == path) continue;
      last_path = &path;
      last_line = at.line;
      problems.push_back({at, path, message_of(item)});
    }
  };
  report(
      cleaned.invalid, [](std::size_t pos) { return pos; },
      [](std::size_t) { return std::string("not valid UTF-8"); });
  report(
      cleaned.controls, [](const auto& c) { return c.first; },
      [](const auto& c) {
        char code[8];
        std::snprintf(code, sizeof code, "U+%04X", c.second);
        return "a raw control character (" + std::string(code) +
               ") cannot stand in a site file, quoted or not: remove it, or write it as an escape in double "
               "quotes (\\t, \\u001B)";
      });
}

Findings survey(std::string_view source, const ReadLimits& limits, const LineIndex& lines) {
  Findings found;
  TextBuffer buffer(source);
  std::istream in(&buffer);
  YAML::Parser parser(in);
  Survey survey(limits, lines);
  try {
    // The callbacks do the work; the call returns false when no document is left.
    while (parser.HandleNextDocument(survey)) {
    }
  } catch (const Survey::Refused& r) {
    found.refused = Problem{lines.at(r.at.pos), "", r.message};
  } catch (const Survey::SecondDocument& d) {
    found.second_document = Problem{lines.at(d.at.pos), "", "a site file holds one document"};
  } catch (const YAML::Exception&) {
    // An error in the first document is dropped here, because loading meets it as well.
    if (survey.past_first()) found.past_first = std::current_exception();
  }
  return found;
}

bool may_need_survey(std::string_view text, const ReadLimits& limits) {
  const auto blank = [&](std::size_t p) {
    return p >= text.size() || text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n';
  };
  std::size_t flow = 0;  // brackets opened and not closed, quotes not minded
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (p == 0 || text[p - 1] == '\n') {
      const std::string_view line = text.substr(p, 3);
      // A "---" at the very start opens the first document, so it does not count.
      if (p > 0 && (line == "---" || line == "...")) return true;
      // Each level of block nesting takes a column of indentation or a "- " (or "? ") of its own.
      std::size_t q = p, levels = 0;
      for (; q < text.size() && text[q] == ' '; ++q) ++levels;
      for (; q + 1 < text.size() && (text[q] == '-' || text[q] == '?') && blank(q + 1); q += 2) {
        ++levels;
        while (q + 2 < text.size() && text[q + 2] == ' ') ++q;
      }
      // The doubling allows for a list that stands at the same column as the key it belongs to,
      // which puts two levels on one column. "  - - a" has 4 levels here and counts as 9 outside
      // brackets.
      if (2 * levels + 1 + flow >= limits.depth) return true;
    }
    switch (text[p]) {
      case '&':
        // Only anchors are looked for, since an alias has nothing to repeat without one. "R&D"
        // also returns true, which costs no more than a second parse.
        if (!blank(p + 1)) return true;
        break;
      case '[':
      case '{':
        if (++flow >= limits.depth) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take the unsigned count below zero, where it would
        // wrap.
        if (flow > 0) --flow;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace content
