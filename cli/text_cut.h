#pragma once

// Texts shortened to a number of bytes for a line of output, never inside a UTF-8 sequence.

#include <cstddef>
#include <string>

namespace tornelvox::cli {

// The first at most width bytes of text.
std::string CutAt(const std::string &text, std::size_t width);

// text itself when it is at most width bytes (width at least 4), else "..." and as much of its
// end as fits in width bytes.
std::string KeptEnd(const std::string &text, std::size_t width);

}  // namespace tornelvox::cli
