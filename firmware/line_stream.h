// A file read as a stream of lines, with memory bounded however large the file is.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace tornelvox {

// Reads the open file fd from where it stands to its end and calls take with each line, without
// its line end ("\n"), in the file's order; the last line needs none. A line longer than longest
// bytes is passed over whole, and only its first longest bytes are ever held. Returns false when
// a read failed (the lines before it were taken).
bool ForEachLine(int fd, std::size_t longest, const std::function<void(std::string_view)> &take);

}  // namespace tornelvox
