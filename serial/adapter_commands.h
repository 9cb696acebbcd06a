// The commands that carry inputs in their frames, each taking them as arguments: it builds the
// frame's inputs and runs the exchange (SendCOMM). The reply's bytes come back in the result.
#pragma once

#include <cstdint>
#include <span>

#include "serial/bt_address.h"
#include "serial/command_exchange.h"

namespace tornelvox {

class LinkSession;

// Erase step `step` (0 to 29, kCmdEraseStep): steps 0 to 15 erase the 64 KiB blocks, later ones
// the 4 KiB sectors from 0xF0000 on.
ExchangeResult EraseStep(LinkSession &link, int step);

// Writes image page `number` (0 to 252) with `bytes`, which must be kPageSize long
// (kCmdWriteImagePage); without them no frame is built and the write fails.
ExchangeResult WriteImagePage(LinkSession &link, int number, std::span<const unsigned char> bytes);

// Writes the name page carrying `address` at 0xFD000 (kCmdWriteNamePage).
ExchangeResult WriteNamePage(LinkSession &link, const BtAddress &address);

// Writes the parameter page carrying `record` at 0x7E000 (kCmdWriteParameterPage).
ExchangeResult WriteParameterPage(LinkSession &link, std::span<const unsigned char, 10> record);

// Reads the page at flash address `address` (kCmdReadPage); with whole, keeps all of the reply.
ExchangeResult ReadPage(LinkSession &link, std::uint32_t address);
ExchangeResult ReadPage(LinkSession &link, std::uint32_t address, WholeReply &whole);

// Reads the parameter page at `address` (kCmdReadParameterPage): the capture window keeps the
// reply's third chunk, where its record lies.
ExchangeResult ReadParameterPage(LinkSession &link, std::uint32_t address);

// The "XS" settings frames, with the session's transaction id g_tx_id: read option
// (kCmdReadSetting), write value to option (kCmdWriteSetting). Neither advances the id.
ExchangeResult ReadSetting(LinkSession &link, std::uint8_t option);
ExchangeResult WriteSetting(LinkSession &link, std::uint8_t option, std::uint8_t value);

}  // namespace tornelvox
