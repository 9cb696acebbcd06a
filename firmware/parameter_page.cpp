// Reading the parameter record from the adapter's parameter page.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "firmware/firmware_update.h"

namespace tornelvox {

namespace {

constexpr std::uint32_t kParameterPage = 0x7E000;
constexpr std::size_t kRecordSize = sizeof FrameInputs::Params;
// The record's last two bytes are the marker "XS". In the capture window of the parameter
// page read the record starts at byte 3, or at byte 4 when the marker stands one byte later.
constexpr std::size_t kRecordStarts[] = {3, 4};

bool MarkerAt(std::span<const unsigned char> reply, std::size_t record_start) {
    const std::size_t marker = record_start + kRecordSize - 2;
    return reply.size() >= marker + 2 && reply[marker] == 'X' && reply[marker + 1] == 'S';
}

}  // namespace

unsigned char GetParam(FirmwareSession &session) {
    std::memset(session.Params, 0xFF, sizeof session.Params);
    session.bParam = 0;
    const ExchangeResult read = ReadParameterPage(session, kParameterPage);
    if (!read) return 0;
    for (const std::size_t start : kRecordStarts) {
        if (!MarkerAt(read.reply, start)) continue;
        std::copy_n(read.reply.begin() + static_cast<std::ptrdiff_t>(start), sizeof session.Params,
                    session.Params);
        session.bParam = 1;
        return 1;
    }
    return 1;
}

}  // namespace tornelvox
