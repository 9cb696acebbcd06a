// Programming the adapter's flash: write enable, erase, image pages, name page, page 0, verify.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

#include "firmware/check_value.h"
#include "firmware/firmware_update.h"
#include "firmware/image_read_back.h"
#include "serial/step_result.h"

namespace tornelvox {

namespace {

constexpr int kEraseSteps = kErasingSteps;  // 16 blocks of 64 KiB, then 14 sectors of 4 KiB
constexpr int kLastImagePage = kImagePages - 1;
constexpr int kPagesPerDot = 4;
// Pages the writing stage writes: image pages 1 to 252, the name page, then page 0.
constexpr int kNamePageWritten = kLastImagePage + 1;
constexpr int kPagesWritten = kWritingSteps;
static_assert(kPagesWritten == kNamePageWritten + 1);
// What the verifying stage checks: the check value, then the name page read back, then (for the
// whole image) the pages the check value does not cover.
constexpr int kCheckValueChecked = 1;
constexpr int kNamePageChecked = 2;
static_assert(kWholeImageVerifyingSteps == kCheckValueVerifyingSteps + kUncheckedPages);

// Tells the caller's FlashProgressSink how far programming got, with the verifying stage's size
// for this programming's verification.
class ProgressReport {
  public:
    ProgressReport(const FlashProgressSink &sink, ImageVerification verification)
        : sink_(sink),
          verifying_total_(verification == ImageVerification::kWholeImage
                               ? kWholeImageVerifyingSteps
                               : kCheckValueVerifyingSteps) {}

    void operator()(UpdateStage stage, int done, int total) const {
        if (sink_) sink_(FlashProgress{stage, done, total, verifying_total_});
    }
    void Verifying(int done) const { (*this)(UpdateStage::kVerifying, done, verifying_total_); }

  private:
    const FlashProgressSink &sink_;
    const int verifying_total_;
};

// The Cancel action clears ThreadRunning; programming looks at it between its steps, so a
// cancellation takes effect before the next erase step or page, never inside an exchange. True,
// after saying so in the log, when programming is to stop.
bool StopRequested(FirmwareSession &session) {
    if (session.ThreadRunning.load()) return false;
    ShowMsg(session, "\n\nForce Stop \n");
    return true;
}

StepResult Stopped() {
    return StepResult::Failed(kFailNone, "the update was cancelled");
}

// A step's exchange failed: its words, with the step's reason, which ProgramDevice records.
StepResult ExchangeFailed(FailReason code, const ExchangeResult &failed) {
    return StepResult::Failed(code, failed.text);
}

// Writes image page fw_write_cnt (0 to 252): the page frame carries that page of the image. A
// count outside the image gives the frame no page, and no frame is written.
ExchangeResult SendImagePage(FirmwareSession &session, int fw_write_cnt) {
    std::span<const unsigned char> bytes;
    if (fw_write_cnt >= 0 && fw_write_cnt < kImagePages) {
        bytes = {rawData + static_cast<std::size_t>(fw_write_cnt) * kPageSize, kPageSize};
    }
    return WriteImagePage(session, fw_write_cnt, bytes);
}

StepResult EnableFlashWriting(FirmwareSession &session) {
    if (const ExchangeResult sent = SendCOMM(session, kCmdWriteEnableFirst); !sent) {
        ShowMsg(session, " Fail on EN_FLASH_WR_1\n");
        return ExchangeFailed(kFailWriteEnableFirst, sent);
    }
    if (const ExchangeResult sent = SendCOMM(session, kCmdWriteEnableSecond); !sent) {
        ShowMsg(session, " Fail on EN_FLASH_WR_2\n");
        return ExchangeFailed(kFailWriteEnableSecond, sent);
    }
    if (const ExchangeResult sent = SendCOMM(session, kCmdWriteEnableFirst); !sent) {
        ShowMsg(session, " Fail on EN_FLASH_WR_1\n");
        return ExchangeFailed(kFailWriteEnableRepeated, sent);
    }
    return StepResult::Done();
}

StepResult EraseFlash(FirmwareSession &session, const ProgressReport &report) {
    ShowMsg(session, " Erase flash ");
    report(UpdateStage::kErasing, 0, kEraseSteps);
    for (int flash_cnt = 0; flash_cnt < kEraseSteps; ++flash_cnt) {
        if (StopRequested(session)) return Stopped();
        ShowMsg(session, ".");
        if (const ExchangeResult sent = EraseStep(session, flash_cnt); !sent) {
            ShowMsg(session, "\n Fail on flash %d\n", flash_cnt);
            return ExchangeFailed(kFailEraseStep, sent)
                .Within("erasing (step " + std::to_string(flash_cnt + 1) + " of " +
                        std::to_string(kEraseSteps) + ")");
        }
        report(UpdateStage::kErasing, flash_cnt + 1, kEraseSteps);
    }
    ShowMsg(session, " Done\n");
    return StepResult::Done();
}

std::string WritingPage(int page) {
    return "writing page " + std::to_string(page);
}

// Image pages 1 to 252. Page 0 goes last, after the name page: an attempt that fails earlier
// leaves it erased, so a half-programmed adapter never starts from a half-written image.
StepResult WriteImagePages(FirmwareSession &session, const ProgressReport &report) {
    ShowMsg(session, " Start to write to Flash. It may take up to 5 minutes. \n");
    ShowMsg(session, " Write flash ");
    report(UpdateStage::kWriting, 0, kPagesWritten);
    for (int fw_write_cnt = 1; fw_write_cnt <= kLastImagePage; ++fw_write_cnt) {
        if (StopRequested(session)) return Stopped();
        if (fw_write_cnt % kPagesPerDot == 0) ShowMsg(session, ".");
        if (const ExchangeResult sent = SendImagePage(session, fw_write_cnt); !sent) {
            ShowMsg(session, "\n Fail to write flash add %x\n", fw_write_cnt);
            return ExchangeFailed(kFailImagePage, sent).Within(WritingPage(fw_write_cnt));
        }
        report(UpdateStage::kWriting, fw_write_cnt, kPagesWritten);
    }
    return StepResult::Done();
}

StepResult WriteNamePageAndPageZero(FirmwareSession &session, const ProgressReport &report) {
    if (const ExchangeResult sent = WriteNamePage(session, session.BT_ADD); !sent) {
        ShowMsg(session, " Fail to write BT info\n");
        return ExchangeFailed(kFailNamePage, sent).Within("writing the name page");
    }
    report(UpdateStage::kWriting, kNamePageWritten, kPagesWritten);
    if (StopRequested(session)) return Stopped();
    if (const ExchangeResult sent = SendImagePage(session, 0); !sent) {
        ShowMsg(session, "\n Fail to write flash add %x\n", 0);
        return ExchangeFailed(kFailPageZero, sent).Within(WritingPage(0));
    }
    report(UpdateStage::kWriting, kPagesWritten, kPagesWritten);
    ShowMsg(session, " Done\n");
    return StepResult::Done();
}

// What one asking for the check value brought: the number of bytes that differ from FW_CRC
// (-1 when the exchange failed) and the reply they were read from.
struct CheckValueAnswer {
    int mismatches = -1;
    std::span<const unsigned char> reply;

    // The reply's check value bytes, and how many of them it delivered.
    const unsigned char *Value() const {
        return reply.size() > static_cast<std::size_t>(kCheckValueOffset)
                   ? reply.data() + kCheckValueOffset
                   : FW_CRC;  // none delivered: nothing of it is read
    }
    int Delivered() const { return DeliveredCheckValueBytes(static_cast<int>(reply.size())); }
};

// Asks for the check value and compares it with FW_CRC. The exchange's failure, with its words,
// goes into failed; each difference sets FailCode kFailCheckValueMismatch.
CheckValueAnswer VerifyOnce(FirmwareSession &session, StepResult &failed) {
    const ExchangeResult sent = SendCOMM(session, kCmdReadCheckValue);
    if (!sent) {
        ShowMsg(session, " Fail to verify flash\n");
        failed = ExchangeFailed(kFailCheckValueRead, sent).Within("reading the check value");
        return {};
    }
    const CheckValueAnswer answer{
        CheckValueMismatches(sent.reply.data(), static_cast<int>(sent.reply.size())), sent.reply};
    // Recorded at once: it stays the last failure even when the second check matches.
    if (answer.mismatches > 0) RecordFailure(session, kFailCheckValueMismatch);
    return answer;
}

void ShowCheckValueDump(FirmwareSession &session, const char *headline,
                        const CheckValueAnswer &answer) {
    ShowMsg(session, "%s", headline);
    ShowCheckValueLine(session, " Exp:", FW_CRC, kCheckValueSize);
    ShowCheckValueLine(session, " Got:", answer.Value(), answer.Delivered());
}

// The check value as the log's dump shows it, a byte that did not arrive as "--".
std::string CheckValueText(const unsigned char *value, int delivered) {
    std::string text;
    for (int i = 0; i < kCheckValueSize; ++i) {
        char byte[4];
        if (i < delivered) {
            std::snprintf(byte, sizeof byte, "%02X", value[i]);
        } else {
            std::snprintf(byte, sizeof byte, "--");
        }
        text += (i == 0 ? "" : " ") + std::string(byte);
    }
    return text;
}

// Done when the adapter reports the image's check value, at the first or the second asking.
StepResult CheckValueMatches(FirmwareSession &session) {
    StepResult failed;
    ShowMsg(session, " Verify flash ...");
    CheckValueAnswer answer = VerifyOnce(session, failed);
    if (answer.mismatches < 0) return failed;
    ShowMsg(session, " Done\n");
    if (answer.mismatches == 0) return StepResult::Done();
    ShowCheckValueDump(session, " !!!!! CRC error !!!!! \n", answer);

    // The check value is asked for once more: a match now counts, though FailCode keeps
    // kFailCheckValueMismatch.
    answer = VerifyOnce(session, failed);
    if (answer.mismatches < 0) return failed;
    if (answer.mismatches == 0) return StepResult::Done();
    ShowCheckValueDump(session, " !!!!! CRC second check error !!!!! \n", answer);
    session.CheckValueMismatchStood = true;
    return StepResult::Failed(
        kFailCheckValueMismatch,
        "the check value differs from the image's, twice (the adapter reports " +
            CheckValueText(answer.Value(), answer.Delivered()) + ", the image has " +
            CheckValueText(FW_CRC, kCheckValueSize) + ")");
}

// Reads the name page back (kCmdReadPage at 0xFD000, the same read as the name page read). True
// when the reply delivered the page's head and it holds exactly what was written from BT_ADD.
bool NamePageReadsBackAsWritten(FirmwareSession &session) {
    const ExchangeResult read = ReadPage(session, kNamePageAddress);
    if (!read || read.reply.size() < kPageInReply + kNamePageHead) return false;
    unsigned char written[kPageSize];
    FillNamePage(session.BT_ADD, written);
    return std::equal(written, written + kNamePageHead, read.reply.begin() + kPageInReply);
}

// The check value covers only the first 0x7D000 bytes; the name page lies outside it, so after
// the check value matched, the page is read back. Like the check value, it gets a second read
// before the attempt fails.
StepResult VerifyNamePage(FirmwareSession &session) {
    if (NamePageReadsBackAsWritten(session)) return StepResult::Done();
    ShowMsg(session, " BT info does not read back as written, reading it again\n");
    if (NamePageReadsBackAsWritten(session)) return StepResult::Done();
    ShowMsg(session, " Fail to verify BT info\n");
    return StepResult::Failed(kFailNamePageReadBack,
                              "the name page does not read back as written, twice");
}

// What a page's read back found, in the log's words, after the page's number.
const char *ReadBackFinding(const PageReadBack &found) {
    return found.outcome == PageReadBack::Outcome::kNotRead ? "could not be read back"
                                                            : "does not read back as written";
}

// One image page read back, and read once more when it differs: a reply garbled on the line
// is not a page written wrong.
StepResult ImagePageReadsBack(FirmwareSession &session, int page) {
    const PageReadBack first = ReadBackImagePage(session, page);
    if (first.outcome == PageReadBack::Outcome::kAsWritten) return StepResult::Done();
    if (first.outcome == PageReadBack::Outcome::kDiffers) {
        ShowMsg(
            session,
            "\n Flash add %x does not read back as written (byte %d differs), reading it again\n",
            page, first.first_difference);
    } else {
        ShowMsg(session, "\n Flash add %x could not be read back, reading it again\n", page);
    }
    const PageReadBack second = ReadBackImagePage(session, page);
    if (second.outcome == PageReadBack::Outcome::kAsWritten) return StepResult::Done();
    ShowMsg(session, " Fail to verify flash add %x: it %s\n", page, ReadBackFinding(second));
    return StepResult::Failed(kFailImagePageReadBack, "page " + std::to_string(page) + " " +
                                                          ReadBackFinding(second) + ", twice");
}

// The pages the check value does not cover, read back at their own addresses and compared with
// the image, byte for byte as far as each reply carries the page (all but its last byte). A page
// that differs after the check value matched was written wrong: the attempt fails and the next
// writes it again.
StepResult ReadBackUncheckedPages(FirmwareSession &session, const ProgressReport &report) {
    ShowMsg(session, " Read back flash ");
    for (int page = kFirstUncheckedPage; page <= kLastUncheckedPage; ++page) {
        if (StopRequested(session)) return Stopped();
        if (page % kPagesPerDot == 0) ShowMsg(session, ".");
        if (StepResult read = ImagePageReadsBack(session, page); !read) return read;
        report.Verifying(kNamePageChecked + page - kFirstUncheckedPage + 1);
    }
    ShowMsg(session, " Done\n");
    return StepResult::Done();
}

StepResult Verify(FirmwareSession &session, ImageVerification verification,
                  const ProgressReport &report) {
    report.Verifying(0);
    if (StepResult matched = CheckValueMatches(session); !matched) return matched;
    report.Verifying(kCheckValueChecked);
    if (StepResult read = VerifyNamePage(session); !read) return read;
    report.Verifying(kNamePageChecked);
    if (verification != ImageVerification::kWholeImage) return StepResult::Done();
    return ReadBackUncheckedPages(session, report);
}

// The steps in turn; a cancellation stops programming before the next one begins.
StepResult ProgramSteps(FirmwareSession &session, ImageVerification verification,
                        const FlashProgressSink &progress) {
    session.CheckValueMismatchStood = false;
    const ProgressReport report(progress, verification);
    if (StepResult enabled = EnableFlashWriting(session); !enabled) {
        return enabled.Within("enabling flash writing");
    }
    if (StopRequested(session)) return Stopped();
    if (StepResult erased = EraseFlash(session, report); !erased) return erased;
    if (StopRequested(session)) return Stopped();
    if (StepResult written = WriteImagePages(session, report); !written) return written;
    if (StepResult written = WriteNamePageAndPageZero(session, report); !written) return written;
    if (StopRequested(session)) return Stopped();
    return Verify(session, verification, report).Within("verifying");
}

}  // namespace

// ProgramDevice records the reason of the step it failed at.
StepResult ProgramDevice(FirmwareSession &session, ImageVerification verification,
                         const FlashProgressSink &progress) {
    return Recorded(session, ProgramSteps(session, verification, progress));
}

}  // namespace tornelvox
