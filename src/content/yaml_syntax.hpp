#pragma once

#include <yaml-cpp/exceptions.h>

#include "content/line_index.hpp"
#include "content/problem.hpp"

namespace content {

// The parser's complaint in the owner's words, at the mistake rather than where the parser gave up.
Problem syntax_problem(const YAML::Exception& e, const LineIndex& lines);

}  // namespace content
