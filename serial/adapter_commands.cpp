/*
 * Each function sets only the FrameInputs fields its command uses and passes them, with the
 * command code, to SendCOMM. The result carries success or a failure text, along with the captured
 * reply bytes. The second ReadPage overload also passes whole on, so all of the reply is kept
 * alongside the capture window.
 */
#include "serial/adapter_commands.h"

#include <algorithm>

#include "serial/link_session.h"

namespace tornelvox {

ExchangeResult EraseStep(LinkSession &link, int step) {
    FrameInputs in;
    in.flash_cnt = step;
    return SendCOMM(link, kCmdEraseStep, in);
}

ExchangeResult WriteImagePage(LinkSession &link, int number, std::span<const unsigned char> bytes) {
    FrameInputs in;
    in.fw_write_cnt = number;
    in.page = bytes;
    return SendCOMM(link, kCmdWriteImagePage, in);
}

ExchangeResult WriteNamePage(LinkSession &link, const BtAddress &address) {
    FrameInputs in;
    in.BT_ADD = address;
    return SendCOMM(link, kCmdWriteNamePage, in);
}

ExchangeResult WriteParameterPage(LinkSession &link, std::span<const unsigned char, 10> record) {
    FrameInputs in;
    // The fixed extent of 10 means exactly ten bytes are copied into Params.
    std::copy(record.begin(), record.end(), in.Params);
    return SendCOMM(link, kCmdWriteParameterPage, in);
}

ExchangeResult ReadPage(LinkSession &link, std::uint32_t address) {
    FrameInputs in;
    in.dwReadAdd = address;
    return SendCOMM(link, kCmdReadPage, in);
}

ExchangeResult ReadPage(LinkSession &link, std::uint32_t address, WholeReply &whole) {
    FrameInputs in;
    in.dwReadAdd = address;
    // The exchange empties whole and then refills it; the returned reply still holds only the
    // capture window.
    return SendCOMM(link, kCmdReadPage, in, whole);
}

ExchangeResult ReadParameterPage(LinkSession &link, std::uint32_t address) {
    FrameInputs in;
    in.dwReadAdd = address;
    return SendCOMM(link, kCmdReadParameterPage, in);
}

ExchangeResult ReadSetting(LinkSession &link, std::uint8_t option) {
    FrameInputs in;
    // The id is read from the session on each call, so a caller that wants another id sets
    // link.g_tx_id before calling.
    in.g_tx_id = link.g_tx_id;
    in.bOptions = option;
    return SendCOMM(link, kCmdReadSetting, in);
}

ExchangeResult WriteSetting(LinkSession &link, std::uint8_t option, std::uint8_t value) {
    FrameInputs in;
    in.g_tx_id = link.g_tx_id;
    in.bOptions = option;
    in.bOptionsValue = value;
    return SendCOMM(link, kCmdWriteSetting, in);
}

}  // namespace tornelvox
