/*
 * Shortens text to a byte width without splitting a UTF-8 sequence: CutAt moves its cut back to a
 * lead byte, KeptEnd moves its start forward.
 */
#include "cli/text_cut.h"

namespace tornelvox::cli {

namespace {

bool ContinuesASequence(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

}  // namespace

std::string CutAt(const std::string &text, std::size_t width) {
    if (text.size() <= width) return text;
    std::size_t end = width;
    while (end > 0 && ContinuesASequence(text[end])) --end;
    return text.substr(0, end);
}

std::string KeptEnd(const std::string &text, std::size_t width) {
    if (text.size() <= width) return text;
    // Keeps width-3 bytes after the dots: 10 bytes at width 6 keeps the last 3.
    std::size_t start = text.size() - (width - 3);
    while (start < text.size() && ContinuesASequence(text[start])) ++start;
    return "..." + text.substr(start);
}

}  // namespace tornelvox::cli
