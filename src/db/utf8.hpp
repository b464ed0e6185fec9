#pragma once

#include <cstddef>
#include <string_view>

namespace db {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms, surrogates
// and code points past U+10FFFF are ill-formed), or npos when the whole text is well-formed.
std::size_t invalid_utf8_at(std::string_view text);

}  // namespace db
