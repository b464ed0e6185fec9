#pragma once

#include <string>
#include <string_view>

namespace text {

// The value between double quotes, with quotes, backslashes, controls and invisible characters escaped
// (\" \\ \t \r \n \0, others as \u{hex}) so that a message shows exactly what arrived. Expects valid
// UTF-8; a stray byte is shown as itself.
std::string quoted(std::string_view value);

}  // namespace text
