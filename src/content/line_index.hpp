#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "content/site.hpp"

namespace content {

// Byte offsets to line and column, the column counted in characters as editors count it. The characters
// before every k_block-th byte are counted once, so that a place on a line of megabytes costs no more
// than one on a short line.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    std::size_t characters = 0;
    for (std::size_t i = 0;; ++i) {
      if (i % k_block == 0) characters_before_.push_back(characters);
      if (i == text.size()) break;
      if (text[i] == '\n') starts_.push_back(i + 1);
      if (begins_character(text[i])) ++characters;
    }
  }

  std::string_view text() const { return text_; }

  Mark at(std::size_t pos) const {
    pos = std::min(pos, text_.size());
    const auto line = std::upper_bound(starts_.begin(), starts_.end(), pos) - 1;
    const std::size_t column = characters_to(pos) - characters_to(*line) + 1;
    return {static_cast<int>(line - starts_.begin()) + 1, static_cast<int>(column)};
  }

 private:
  static constexpr std::size_t k_block = 256;

  static bool begins_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

  // The characters in text_[0, pos).
  std::size_t characters_to(std::size_t pos) const {
    std::size_t characters = characters_before_[pos / k_block];
    for (std::size_t p = pos / k_block * k_block; p < pos; ++p)
      if (begins_character(text_[p])) ++characters;
    return characters;
  }

  std::string_view text_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> characters_before_;
};

}  // namespace content
