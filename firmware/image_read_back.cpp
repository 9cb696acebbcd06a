// Reading an image page back and comparing it with the image.
#include "firmware/image_read_back.h"

#include <algorithm>

#include "firmware/firmware_update.h"
#include "serial/adapter_commands.h"

namespace tornelvox {

PageReadBack ComparePageReply(std::span<const unsigned char> reply,
                              std::span<const unsigned char> page) {
    PageReadBack result;
    // A reply too short to carry the page bytes, or a page shorter than what is compared, leaves
    // kNotRead with first_difference -1.
    if (reply.size() < kPageReplyLength || page.size() < kPageBytesInReply) return result;
    const std::span<const unsigned char> carried = reply.subspan(kPageInReply, kPageBytesInReply);
    // page holds at least kPageBytesInReply bytes, as checked above, so the walk stays inside it;
    // a first difference at carried byte 7 gives first_difference 7.
    const auto [at, _] = std::mismatch(carried.begin(), carried.end(), page.begin());
    if (at == carried.end()) {
        result.outcome = PageReadBack::Outcome::kAsWritten;
    } else {
        result.outcome = PageReadBack::Outcome::kDiffers;
        result.first_difference = static_cast<int>(at - carried.begin());
    }
    return result;
}

PageReadBack ReadBackImagePage(FirmwareSession &session, int page) {
    // A page outside the image has no bytes in rawData to compare with, so it counts as not read.
    if (page < 0 || page >= kImagePages) return {};
    unsigned char reply[kPageReplyLength];
    WholeReply whole{reply, 0};
    if (!ReadPage(session, static_cast<std::uint32_t>(page) * kPageSize, whole)) return {};
    // The kept count is clamped into 0 to sizeof reply before it sizes the span.
    const std::size_t kept =
        std::min(static_cast<std::size_t>(std::max(whole.kept, 0)), sizeof reply);
    return ComparePageReply({reply, kept},
                            {rawData + static_cast<std::size_t>(page) * kPageSize, kPageSize});
}

}  // namespace tornelvox
