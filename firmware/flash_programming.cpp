// Programming the adapter's flash: write enable, erase, image pages, name page, page 0, verify.
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/check_value.h"
#include "firmware/firmware_update.h"
#include "firmware/image_read_back.h"
#include "firmware/step_result.h"

namespace tornelvox {

namespace {

constexpr int kEraseSteps = 30;  // 16 blocks of 64 KiB, then 14 sectors of 4 KiB
constexpr int kLastImagePage = kImagePages - 1;
constexpr int kPagesPerDot = 4;
// Pages the writing stage writes: image pages 1 to 252, the name page, then page 0.
constexpr int kNamePageWritten = kLastImagePage + 1;
constexpr int kPagesWritten = kNamePageWritten + 1;
// What the verifying stage checks: the check value, then the name page read back, then (for the
// whole image) the pages the check value does not cover.
constexpr int kCheckValueChecked = 1;
constexpr int kNamePageChecked = 2;
static_assert(kWholeImageVerifyingSteps == kCheckValueVerifyingSteps + kUncheckedPages);

// Tells the session's FlashProgressSink how far programming got, with the verifying stage's size
// for this programming's verification.
class ProgressReport {
  public:
    ProgressReport(const FirmwareSession &session, ImageVerification verification)
        : sink_(session.FlashProgressSink),
          verifying_total_(verification == ImageVerification::kWholeImage
                               ? kWholeImageVerifyingSteps
                               : kCheckValueVerifyingSteps) {}

    void operator()(UpdateStage stage, int done, int total) const {
        if (sink_) sink_(FlashProgress{stage, done, total, verifying_total_});
    }
    void Verifying(int done) const { (*this)(UpdateStage::kVerifying, done, verifying_total_); }

  private:
    const std::function<void(const FlashProgress &)> &sink_;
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

// A step's exchange failed: its words, with the step's FailCode, which the session records too.
StepResult ExchangeFailed(FirmwareSession &session, FailReason code, const ExchangeResult &failed) {
    session.FailCode = code;
    return StepResult::Failed(code, failed.text);
}

// Writes image page fw_write_cnt (0 to 252): the page frame carries that page of the image. A
// count outside the image gives the frame no page, and no frame is written.
ExchangeResult SendImagePage(FirmwareSession &session) {
    const int page = session.fw_write_cnt;
    if (page >= 0 && page < kImagePages) {
        session.page = {rawData + static_cast<std::size_t>(page) * kPageSize, kPageSize};
    } else {
        session.page = {};
    }
    return SendCOMM(session, kCmdWriteImagePage);
}

StepResult EnableFlashWriting(FirmwareSession &session) {
    if (const ExchangeResult sent = SendCOMM(session, kCmdWriteEnableFirst); !sent) {
        ShowMsg(session, " Fail on EN_FLASH_WR_1\n");
        return ExchangeFailed(session, kFailWriteEnableFirst, sent);
    }
    if (const ExchangeResult sent = SendCOMM(session, kCmdWriteEnableSecond); !sent) {
        ShowMsg(session, " Fail on EN_FLASH_WR_2\n");
        return ExchangeFailed(session, kFailWriteEnableSecond, sent);
    }
    if (const ExchangeResult sent = SendCOMM(session, kCmdWriteEnableFirst); !sent) {
        ShowMsg(session, " Fail on EN_FLASH_WR_1\n");
        return ExchangeFailed(session, kFailWriteEnableRepeated, sent);
    }
    return StepResult::Done();
}

StepResult EraseFlash(FirmwareSession &session, const ProgressReport &report) {
    ShowMsg(session, " Erase flash ");
    report(UpdateStage::kErasing, 0, kEraseSteps);
    for (session.flash_cnt = 0; session.flash_cnt < kEraseSteps; ++session.flash_cnt) {
        if (StopRequested(session)) return Stopped();
        ShowMsg(session, ".");
        if (const ExchangeResult sent = SendCOMM(session, kCmdEraseStep); !sent) {
            ShowMsg(session, "\n Fail on flash %d\n", session.flash_cnt);
            return ExchangeFailed(session, kFailEraseStep, sent)
                .Within("erasing (step " + std::to_string(session.flash_cnt + 1) + " of " +
                        std::to_string(kEraseSteps) + ")");
        }
        report(UpdateStage::kErasing, session.flash_cnt + 1, kEraseSteps);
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
    for (session.fw_write_cnt = 1; session.fw_write_cnt <= kLastImagePage; ++session.fw_write_cnt) {
        if (StopRequested(session)) return Stopped();
        if (session.fw_write_cnt % kPagesPerDot == 0) ShowMsg(session, ".");
        if (const ExchangeResult sent = SendImagePage(session); !sent) {
            ShowMsg(session, "\n Fail to write flash add %x\n", session.fw_write_cnt);
            return ExchangeFailed(session, kFailImagePage, sent)
                .Within(WritingPage(session.fw_write_cnt));
        }
        report(UpdateStage::kWriting, session.fw_write_cnt, kPagesWritten);
    }
    return StepResult::Done();
}

StepResult WriteNamePageAndPageZero(FirmwareSession &session, const ProgressReport &report) {
    if (const ExchangeResult sent = SendCOMM(session, kCmdWriteNamePage); !sent) {
        ShowMsg(session, " Fail to write BT info\n");
        return ExchangeFailed(session, kFailNamePage, sent).Within("writing the name page");
    }
    report(UpdateStage::kWriting, kNamePageWritten, kPagesWritten);
    if (StopRequested(session)) return Stopped();
    session.fw_write_cnt = 0;
    if (const ExchangeResult sent = SendImagePage(session); !sent) {
        ShowMsg(session, "\n Fail to write flash add %x\n", 0);
        return ExchangeFailed(session, kFailPageZero, sent).Within(WritingPage(0));
    }
    report(UpdateStage::kWriting, kPagesWritten, kPagesWritten);
    ShowMsg(session, " Done\n");
    return StepResult::Done();
}

// Asks for the check value and compares it with FW_CRC. Returns -1 when the exchange failed,
// with its words in failed, else the number of differing bytes; each difference sets FailCode
// kFailCheckValueMismatch.
int VerifyOnce(FirmwareSession &session, StepResult &failed) {
    if (const ExchangeResult sent = SendCOMM(session, kCmdReadCheckValue); !sent) {
        ShowMsg(session, " Fail to verify flash\n");
        failed =
            ExchangeFailed(session, kFailCheckValueRead, sent).Within("reading the check value");
        return -1;
    }
    const int mismatches = CheckValueMismatches(session.ReadData, session.CapturedCnt);
    if (mismatches > 0) session.FailCode = kFailCheckValueMismatch;
    return mismatches;
}

void ShowCheckValueDump(FirmwareSession &session, const char *headline) {
    ShowMsg(session, "%s", headline);
    ShowCheckValueLine(session, " Exp:", FW_CRC, kCheckValueSize);
    ShowCheckValueLine(session, " Got:", session.ReadData + kCheckValueOffset,
                       DeliveredCheckValueBytes(session.CapturedCnt));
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
    int mismatches = VerifyOnce(session, failed);
    if (mismatches < 0) return failed;
    ShowMsg(session, " Done\n");
    if (mismatches == 0) return StepResult::Done();
    ShowCheckValueDump(session, " !!!!! CRC error !!!!! \n");

    // The check value is asked for once more: a match now counts, though FailCode keeps
    // kFailCheckValueMismatch.
    mismatches = VerifyOnce(session, failed);
    if (mismatches < 0) return failed;
    if (mismatches == 0) return StepResult::Done();
    ShowCheckValueDump(session, " !!!!! CRC second check error !!!!! \n");
    session.CheckValueMismatchStood = true;
    return StepResult::Failed(
        kFailCheckValueMismatch,
        "the check value differs from the image's, twice (the adapter reports " +
            CheckValueText(session.ReadData + kCheckValueOffset,
                           DeliveredCheckValueBytes(session.CapturedCnt)) +
            ", the image has " + CheckValueText(FW_CRC, kCheckValueSize) + ")");
}

// Reads the name page back (kCmdReadPage at 0xFD000, the same read as the name page read). True
// when the reply delivered the page's head and it holds exactly what was written from BT_ADD.
bool NamePageReadsBackAsWritten(FirmwareSession &session) {
    session.dwReadAdd = kNamePageAddress;
    if (!SendCOMM(session, kCmdReadPage)) return false;
    constexpr int kPageInReply = 15;
    if (session.CapturedCnt < kPageInReply + static_cast<int>(kNamePageHead)) return false;
    unsigned char written[kPageSize];
    FillNamePage(session.BT_ADD, written);
    return std::memcmp(session.ReadData + kPageInReply, written, kNamePageHead) == 0;
}

// The check value covers only the first 0x7D000 bytes; the name page lies outside it, so after
// the check value matched, the page is read back. Like the check value, it gets a second read
// before the attempt fails.
StepResult VerifyNamePage(FirmwareSession &session) {
    if (NamePageReadsBackAsWritten(session)) return StepResult::Done();
    ShowMsg(session, " BT info does not read back as written, reading it again\n");
    if (NamePageReadsBackAsWritten(session)) return StepResult::Done();
    ShowMsg(session, " Fail to verify BT info\n");
    session.FailCode = kFailNamePageReadBack;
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
    session.FailCode = kFailImagePageReadBack;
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

}  // namespace

// The steps in turn; a cancellation stops programming before the next one begins.
StepResult ProgramDevice(FirmwareSession &session, ImageVerification verification) {
    session.CheckValueMismatchStood = false;
    const ProgressReport report(session, verification);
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

}  // namespace tornelvox
