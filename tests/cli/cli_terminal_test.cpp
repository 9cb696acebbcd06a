// The program on a terminal, as a person runs it: the confirmation and the address question are
// asked and answered by typing, and the update's progress is drawn as a bar.
#include <gtest/gtest.h>

#include "cli/exit_status.h"
#include "cli_fixture.h"
#include "terminal_child.h"

namespace tornelvox::cli_test {
namespace {

TEST_F(CliTest, OnATerminalTheQuestionsAreAskedAndTheBarDrawn) {
    StartEmulator(1, {"--no-name-page"});
    TerminalChild program(Argv({"update"}), Environment());
    ASSERT_TRUE(program.Started());

    ASSERT_TRUE(program.Expect("[y/N] ", kLineLimit)) << program.Screen();
    program.Type("y\n");
    // The name page is gone and nothing saved an address: the user chooses.
    ASSERT_TRUE(program.Expect("Which BT address is the adapter at", kRunLimit))
        << program.Screen();
    ASSERT_TRUE(program.Expect("the built-in address", kLineLimit)) << program.Screen();
    ASSERT_TRUE(program.Expect("Choose 1 to 2: ", kLineLimit)) << program.Screen();
    program.Type("1\n");
    ASSERT_TRUE(program.Expect("attempt ", kRunLimit)) << program.Screen();  // the bar
    ASSERT_TRUE(program.Expect("%", kLineLimit)) << program.Screen();
    EXPECT_EQ(program.Wait(kRunLimit), cli::ToInt(cli::ExitStatus::kSuccess)) << program.Screen();
    EXPECT_NE(program.Screen().find("Success"), std::string::npos) << program.Screen();
}

// An attempt that fails while writing: during the pause before the next attempt, no bar stands
// on screen at the failed attempt's last step.
TEST_F(CliTest, NoBarStandsDuringThePauseAfterAFailedAttempt) {
    StartEmulator(1, {"--unplug-while-writing"});
    TerminalChild program(Argv({"update", "--yes"}), Environment());
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.Expect("attempt 1  writing", kRunLimit)) << program.Screen();
    ASSERT_TRUE(program.Expect(" Try again. Try count = 1", kRunLimit)) << program.Screen();
    // The pause lasts seconds; whatever is drawn in its first one comes after the line.
    (void)program.Expect("(nothing)", std::chrono::seconds(1));
    const std::string paused =
        program.Screen().substr(program.Screen().rfind(" Try again. Try count = 1"));
    EXPECT_EQ(paused.find("attempt 1"), std::string::npos) << paused;
    program.Type("\x03");
    EXPECT_EQ(program.Wait(kRunLimit), cli::ToInt(cli::ExitStatus::kCancelled)) << program.Screen();
}

// update --all's live line shows each attempt and its step from the start, also while the boot
// loader keeps silent and no programming step is reported; Ctrl-C cancels the run.
TEST_F(CliTest, UpdateAllLiveLineShowsTheAttemptBeforeProgramming) {
    StartEmulator(1, {"--boot-loader-silent"});
    TerminalChild program(Argv({"update", "--all", "--yes"}), Environment());
    ASSERT_TRUE(program.Started());

    ASSERT_TRUE(program.Expect("attempt 1  entering the boot loader", kRunLimit))
        << program.Screen();
    ASSERT_TRUE(program.Expect("attempt 1  waiting to retry", kRunLimit)) << program.Screen();
    ASSERT_TRUE(program.Expect("attempt 2  entering the boot loader", kRunLimit))
        << program.Screen();
    program.Type("\x03");
    EXPECT_EQ(program.Wait(kRunLimit), cli::ToInt(cli::ExitStatus::kCancelled)) << program.Screen();
}

struct RefusalCase {
    const char *name;
    std::vector<std::string> emulator_options;
    std::vector<std::string> answers;  // typed one after another, each after its question
};

class TerminalRefusalTest : public CliTest, public ::testing::WithParamInterface<RefusalCase> {};

// Whatever the user declines, nothing is erased: the adapter still runs its firmware.
TEST_P(TerminalRefusalTest, DecliningErasesNothing) {
    const std::string link = StartEmulator(1, GetParam().emulator_options);
    TerminalChild program(Argv({"update"}), Environment());
    const char *questions[] = {"[y/N] ", "Choose 1 to 2: "};
    for (std::size_t i = 0; i < GetParam().answers.size(); ++i) {
        ASSERT_TRUE(program.Expect(questions[i], kRunLimit)) << program.Screen();
        program.Type(GetParam().answers[i]);
    }
    EXPECT_EQ(program.Wait(kRunLimit), cli::ToInt(cli::ExitStatus::kRefused)) << program.Screen();

    const Finished check = Run({"check", "--port", link});
    EXPECT_NE(check.out.find("Device Firmware Version = 302"), std::string::npos) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TerminalRefusalTest,
    ::testing::Values(RefusalCase{"UpdateNotConfirmed", {}, {"n\n"}},
                      RefusalCase{"ConfirmEndsWithTheInput", {}, {"\x04"}},
                      RefusalCase{"NoAddressChosen", {"--no-name-page"}, {"y\n", "2\n"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct UpdateAllAnswerCase {
    const char *name;
    const char *answer;
    cli::ExitStatus status;
    const char *version_after;  // what a check reads from each adapter afterwards
};

class TerminalUpdateAllTest : public CliTest,
                              public ::testing::WithParamInterface<UpdateAllAnswerCase> {};

// update --all on a terminal asks once, naming every adapter it found, and updates them only when
// the answer is yes; otherwise none of them is touched.
TEST_P(TerminalUpdateAllTest, AsksOnceNamingEveryAdapter) {
    const UpdateAllAnswerCase &row = GetParam();
    const std::string first = StartEmulator(1);
    const std::string second = StartEmulator(2);
    TerminalChild program(Argv({"update", "--all"}), Environment());
    ASSERT_TRUE(program.Started());

    ASSERT_TRUE(program.Expect("Update 2 adapters to firmware 603?", kRunLimit))
        << program.Screen();
    ASSERT_TRUE(program.Expect("[y/N] ", kLineLimit)) << program.Screen();
    const std::string asked = program.Screen().substr(program.Screen().rfind("Update 2 adapters"));
    EXPECT_NE(asked.find("  " + first), std::string::npos) << asked;
    EXPECT_NE(asked.find("  " + second), std::string::npos) << asked;
    program.Type(row.answer);
    EXPECT_EQ(program.Wait(kRunLimit), cli::ToInt(row.status)) << program.Screen();

    for (const std::string &link : {first, second}) {
        const Finished check = Run({"check", "--port", link});
        EXPECT_NE(check.out.find(std::string("Device Firmware Version = ") + row.version_after),
                  std::string::npos)
            << check.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TerminalUpdateAllTest,
    ::testing::Values(UpdateAllAnswerCase{"Yes", "y\n", cli::ExitStatus::kSuccess, "603"},
                      UpdateAllAnswerCase{"No", "n\n", cli::ExitStatus::kRefused, "302"},
                      UpdateAllAnswerCase{"JustEnter", "\n", cli::ExitStatus::kRefused, "302"},
                      // Ctrl-C while asked: cancelled, as a stop at any other time.
                      UpdateAllAnswerCase{"CtrlC", "\x03", cli::ExitStatus::kCancelled, "302"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tornelvox::cli_test
