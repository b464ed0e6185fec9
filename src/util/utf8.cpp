/*
 * Validates UTF-8 in one forward pass without decoding, stopping at the first bad sequence; the
 * lead byte sets the length and the second byte's range, and empty input is valid.
 */
#include "util/utf8.hpp"

namespace util {

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (*p >= 0xC2 && *p <= 0xDF) {
      extra = 1;
    } else if (*p >= 0xE0 && *p <= 0xEF) {
      extra = 2;
      if (*p == 0xE0) lo = 0xA0;
      if (*p == 0xED) hi = 0x9F;
    } else if (*p >= 0xF0 && *p <= 0xF4) {
      extra = 3;
      if (*p == 0xF0) lo = 0x90;
      if (*p == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Checked before p[1] is read: with extra = 2 and two bytes left, 2 <= 2 refuses the cut-off
    // sequence.
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace util
