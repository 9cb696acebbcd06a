// Every failed attempt of an update says why, in a line of its own before the retry or the
// failure banner, from what the failing step learned: the boot loader's silence, the check
// value's comparison, the page being written when the adapter went away.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/adapter_fixture.h"

namespace tornelvox::testing {
namespace {

using emu::FaultKind;

class FailureCause : public AdapterTest {};

// The line after " Attempt N failed: " up to its end, or empty when the log has none.
std::string CauseLine(const std::string &log, int attempt) {
    const std::string head = " Attempt " + std::to_string(attempt) + " failed: ";
    const std::size_t at = log.find(head);
    if (at == std::string::npos) return "";
    const std::size_t start = at + head.size();
    return log.substr(start, log.find('\n', start) - start);
}

TEST_F(FailureCause, EachFailedAttemptSaysWhyBeforeTheRetry) {
    const struct {
        const char *name;
        emu::FaultRule fault;
        const char *cause;  // the first failed attempt's cause begins with it
    } rows[] = {
        {"SilentBootLoader",
         {.code = kCmdProbe, .kind = FaultKind::kSilence, .times = emu::kAlways},
         "entering the boot loader: the boot loader did not answer"},
        {"SilentHandshake",
         {.code = kCmdHandshake, .kind = FaultKind::kSilence, .times = emu::kAlways},
         "entering the boot loader: the boot loader did not answer its handshake"},
        {"SilentNamePageRead",
         {.code = kCmdReadPage, .kind = FaultKind::kSilence, .times = 2},
         "reading the BT address: the adapter did not answer"},
        {"SilentEraseStep",
         {.code = kCmdEraseStep, .kind = FaultKind::kSilence, .skip = 3, .times = 2},
         "erasing (step 4 of 30): the adapter did not answer"},
        {"PageNotWritten",
         {.code = kCmdWriteImagePage, .kind = FaultKind::kPageWriteFails, .page = 19, .times = 2},
         "writing page 19: the adapter did not answer"},
        {"UnpluggedAtAPage",
         {.code = kCmdWriteImagePage, .kind = FaultKind::kUnplug, .page = 19},
         "writing page 19: the adapter was unplugged"},
        {"CheckValueDiffers",
         {.code = kCmdReadCheckValue, .kind = FaultKind::kWrongCheckValue, .times = emu::kAlways},
         "verifying: the check value differs from the image's"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        window_->Clear();
        auto &adapter = StartAdapter();
        adapter.AddFault(row.fault);

        ASSERT_TRUE(RunUpdate());

        const std::string log = Log();
        const std::string cause = CauseLine(log, 1);
        EXPECT_EQ(cause.rfind(row.cause, 0), 0u) << cause << "\n" << log;
        // The cause comes before what the program says next: the retry or the banner.
        const std::size_t said = log.find(" Attempt 1 failed: ");
        const std::size_t retry = log.find(" Try again. Try count = 1\n");
        const std::size_t banner = log.find("WARMING !!! FAILED !!!");
        const std::size_t next = retry != std::string::npos ? retry : banner;
        ASSERT_NE(next, std::string::npos) << log;
        EXPECT_LT(said, next) << log;
        // The update's end carries the last failed attempt's cause for whoever shows its result.
        const std::size_t last = log.rfind(" failed: ");
        ASSERT_NE(last, std::string::npos);
        const std::size_t from = last + std::string(" failed: ").size();
        EXPECT_EQ(session.LastFailureCause + ".", log.substr(from, log.find('\n', from) - from));
        ClosePort(session);
        adapter.Stop();
        // Each row starts from an adapter that has not been written to yet.
        session.CurVerNum = kOlderVersion;
    }
}

}  // namespace
}  // namespace tornelvox::testing
