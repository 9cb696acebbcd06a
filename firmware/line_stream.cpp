/*
 * Splits the file's bytes into lines one 64 KiB chunk at a time, carrying a part line across reads
 * and dropping any line that outgrows longest.
 */
#include "firmware/line_stream.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tornelvox {

bool ForEachLine(int fd, std::size_t longest, const std::function<void(std::string_view)> &take) {
    constexpr std::size_t kChunk = std::size_t{64} * 1024;
    std::string chunk(kChunk, '\0');
    std::string line;
    bool too_long = false;
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        std::string_view rest(chunk.data(), static_cast<std::size_t>(n));
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view piece = rest.substr(0, end);
            // Once the line would pass longest, its held bytes are dropped and too_long stays set
            // until its newline, so no more than longest bytes are ever held.
            if (!too_long && line.size() + piece.size() <= longest) {
                line.append(piece);
            } else {
                too_long = true;
                line.clear();
            }
            // No newline in the rest of this chunk: the part line waits for the next read.
            if (end == std::string_view::npos) break;
            if (!too_long) take(line);
            line.clear();
            too_long = false;
            rest.remove_prefix(end + 1);
        }
    }
    if (!too_long && !line.empty()) take(line);
    return true;
}

}  // namespace tornelvox
