// JSON lines that survive any bytes: texts from the adapter may hold bytes that are not UTF-8.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "serial/outside_text.h"  // ValidUtf8, for the texts of a JSON line

namespace tornelvox::cli {

// One JSON object on one line, ASCII only: every string goes through ValidUtf8, and control
// characters (C1 included) and characters beyond ASCII are written as \uXXXX, so a byte XX that
// is not UTF-8 reads \u00XX wherever it stands (a port, a path, a text). Ends with "\n".
std::string JsonLine(const nlohmann::json &object);

}  // namespace tornelvox::cli
