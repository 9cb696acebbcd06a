// The Check's advice as values, and each action it advises reported right after its line.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/adapter_fixture.h"

namespace tornelvox::testing {
namespace {

// Records the log and the advised actions in one sequence, an action as "<update>" or
// "<setting>".
class AdviceRecorder : public FrontEnd {
  public:
    // Appends under the same lock as ActionAdvised, so messages and action marks keep the one
    // order in which the Check reported them.
    void AddMessage(const std::string &text) override {
        std::lock_guard lock(mutex_);
        seen_ += text;
    }
    // The mark goes into the same string as the messages, so its position in Seen() shows which
    // line it followed; any action other than kUpdate is marked "<setting>".
    void ActionAdvised(AdvisedAction action) override {
        std::lock_guard lock(mutex_);
        seen_ += action == AdvisedAction::kUpdate ? "<update>" : "<setting>";
        actions_.push_back(action);
    }
    // Returns a copy taken under the lock, so the test can read it while another thread may still
    // be appending.
    std::string Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<AdvisedAction> Actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }

  private:
    // Mutable so that the const accessors can still take the lock.
    mutable std::mutex mutex_;
    std::string seen_;
    std::vector<AdvisedAction> actions_;
};

struct AdviceCase {
    const char *name;
    int version;
    CheckAdvice advice;
    std::vector<AdvisedAction> actions;
    const char *lines;  // the advice's lines, each action's mark right after its line
};

// Each row gives an adapter version and what the Check should advise for it.
class CheckAdviceTest : public AdapterTest, public ::testing::WithParamInterface<AdviceCase> {};

TEST_P(CheckAdviceTest, ResultCarriesTheAdviceAndEachActionFollowsItsLine) {
    const AdviceCase &row = GetParam();
    // The emulated adapter reports the row's version, which is the value the Check judges.
    emu::EmulatedAdapter &adapter =
        StartAdapter({.version = static_cast<std::uint32_t>(row.version)}, false);
    auto recorder = std::make_shared<AdviceRecorder>();
    // The recorder is routed in only for the Check and routed out again at once, so the assertions
    // see only what the Check said.
    RouteMessagesTo(session, recorder);
    const CheckResult result = RunCheckAt(session, adapter.DevicePath(), recorder.get());
    RouteMessagesTo(session, nullptr);

    // An assertion, because the advice fields mean nothing when no adapter was found; the recorded
    // log is printed to show why.
    ASSERT_TRUE(result.found) << recorder->Seen();
    EXPECT_TRUE(result.version_read);
    EXPECT_EQ(result.advised.advice, row.advice);
    EXPECT_FALSE(result.advised.repair);
    EXPECT_TRUE(result.advised.may_update);  // the emulated adapter
    EXPECT_EQ(recorder->Actions(), row.actions);
    // Only the tail is compared, since the Check writes other lines before its advice.
    EXPECT_TRUE(recorder->Seen().ends_with(row.lines)) << recorder->Seen();
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CheckAdviceTest,
    ::testing::Values(AdviceCase{"UpToDate",
                                 kCurrentVersion,
                                 CheckAdvice::kUpToDate,
                                 {AdvisedAction::kUpdate, AdvisedAction::kSetting},
                                 "\n You have the latest or newer firmware.\n"
                                 " Click \"Update\" to update firmware.\n<update>"
                                 " Click \"Setting\" to set parameters.\n<setting>"},
                      AdviceCase{"Older",
                                 kOlderVersion,
                                 CheckAdvice::kNewerFirmware,
                                 {AdvisedAction::kUpdate, AdvisedAction::kSetting},
                                 "\n There is newer firmware available.\n"
                                 " Click \"Update\" to update firmware.\n<update>"
                                 " Click \"Setting\" to set parameters.\n<setting>\n"},
                      AdviceCase{"TooOldForSettings",
                                 0x1FF,
                                 CheckAdvice::kUpdateBeforeSettings,
                                 {AdvisedAction::kUpdate},
                                 "\n There is newer firmware available.\n"
                                 " Click \"Update\" to update firmware.\n<update>"
                                 " Update firmware before set parameters.\n\n"}),
    [](const auto &info) { return std::string(info.param.name); });

using CheckAdviceNotFoundTest = AdapterTest;

TEST_F(CheckAdviceNotFoundTest, NothingFoundAdvisesNothing) {
    auto recorder = std::make_shared<AdviceRecorder>();
    RouteMessagesTo(session, recorder);
    // A path with no node behind it, so the Check finds nothing.
    const CheckResult result = RunCheckAt(session, "/dev/tornelvox-no-such-node", recorder.get());
    RouteMessagesTo(session, nullptr);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.advised.advice, CheckAdvice::kNotFound);
    // With no adapter found, no action is advised at all.
    EXPECT_TRUE(recorder->Actions().empty());
}

}  // namespace
}  // namespace tornelvox::testing
