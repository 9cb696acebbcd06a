// Firmware identity, boot loader entry, the name page read and flash programming: the steps the
// update worker (workflow/update_flow.h) runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/firmware_session.h"
#include "firmware/image_read_back.h"
#include "firmware/update_progress.h"
#include "serial/bt_address.h"
#include "serial/serial_link.h"
#include "serial/step_result.h"

namespace tornelvox {

// ---- Built-in image and its identity -------------------------------------------------------

inline constexpr int kImagePages = 253;
inline constexpr std::size_t kImageSize = kImagePages * kPageSize;  // 1,036,288 bytes (0xFD000)

extern const unsigned char rawData[kImageSize];  // the image, embedded by the build
extern const int VerNum;                         // version of the image, 0x603
extern const char Ver_Num[8];                    // the utility's version text, "6.03"
extern const unsigned char FW_CRC[4];            // check value the adapter must report, LSB first
// True when the image has the check value of the vendor's image of its version. A build without
// it (the project's placeholder image) updates only the emulated adapter.
extern const bool kVendorImage;

// Asks the adapter for its firmware version (kCmdQueryVersion). Returns 1 and logs two lines when
// the reply holds "KQ Version" and three digits; 0 otherwise, leaving CurVerNum unchanged. Either
// way QueriedAdapter records what the reply said about the adapter at ComPortName.
unsigned char CheckFMVersion(FirmwareSession &session);

// The same query without its two log lines: done when the reply held a version, which CurVerNum
// then holds; otherwise why (the exchange's failure, or a reply without a version), CurVerNum
// unchanged. QueriedAdapter records what the reply said.
StepResult ReadFirmwareVersion(FirmwareSession &session);

// True when CurVerNum is the version of the adapter at ComPortName: read by its last version
// query, or set by an update of it that succeeded.
bool VersionKnown(const FirmwareSession &session);

// True when the built-in image may be written to the adapter at ComPortName: the image is the
// vendor's, or the adapter said in its last version query that it is the emulated one and the
// line has not hung up since (a device plugged in since is not known).
bool ImageMayUpdateAdapter(const FirmwareSession &session);

// Asks the version again without logging anything (kCmdQueryVersion), only to learn whether the
// device at ComPortName is the emulated adapter; updates QueriedAdapter.emulated. For an update
// in a build without the vendor image after the line hung up. Blocks like one exchange.
// Returns false when nothing answered (no port, or silence).
bool IdentifyAdapterQuietly(FirmwareSession &session);

// Version number of three characters: (v(d0) << 8) | (v(d1) << 4) | v(d2), with char2int as v.
int GetVerNum(const char *digits);

// A firmware version as the log shows it, its three hexadecimal digits ("302" for 0x302).
std::string VersionText(int version);

// Digit value of a hexadecimal character ('0'-'9', 'a'-'f', 'A'-'F'); 0 for anything else.
int char2int(char c);

// ---- Boot loader entry and flash programming ----------------------------------------------

// Brings the adapter's chip into its boot loader (kCmdProbe, kCmdHandshake, kCmdEnterBootLoader).
// Done on success; otherwise why, in words ("entering the boot loader: the boot loader did not
// answer ..."), with FailCode kFailProbe or kFailHandshake when the probe or the handshake
// failed twice.
StepResult Set2Boot(FirmwareSession &session);

// Where adapters keep their name page: firmware before 0x300 at 0x7D000, later at 0xFD000. The
// update always writes the new one to 0xFD000.
inline constexpr std::uint32_t kOldNamePageAddress = 0x7D000;
inline constexpr std::uint32_t kNamePageAddress = 0xFD000;

// Reads the adapter's name page and, with copy_flag 1, takes its Bluetooth address into BT_ADD.
// Done when the adapter holds a valid name page; otherwise why ("reading the BT address: ...").
// Reads the place CurVerNum implies, and the other
// place too when the version is not known or the first place holds no valid page; valid pages
// with different addresses at both places count as no address (LastNamePageSearch tells).
StepResult GetID(FirmwareSession &session, int copy_flag);

// Enables flash writing, erases, writes pages 1 to 252, the name page and page 0, verifies the
// check value and reads the name page back; with kWholeImage it then reads image pages 125 to
// 252 back and compares them with the image. Done on success; otherwise why, the step it failed
// at first ("writing page 19: the adapter did not answer ..."; FailCode kFailWriteEnableFirst to
// kFailImagePageReadBack), or a cancellation (code kFailNone). Tells progress how far it got.
StepResult ProgramDevice(FirmwareSession &session,
                         ImageVerification verification = ImageVerification::kCheckValue,
                         const FlashProgressSink &progress = {});

// Reads the parameter page record into Params. 0 when the page read failed. Not part of the
// update.
unsigned char GetParam(FirmwareSession &session);

}  // namespace tornelvox
