// The progress bar on a terminal: it is on screen only while the update moves. A log line (the
// pause between attempts follows one) and a question take it away; the next step draws it again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "cli/output.h"

namespace tornelvox::cli {
namespace {

// What the calls write to stdout, which is a file meanwhile.
std::string Written(const std::function<void()> &calls) {
    std::fflush(stdout);
    FILE *file = std::tmpfile();
    if (file == nullptr) return "(no temporary file)";
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    calls();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

UpdateProgress Writing(int attempt, int done) {
    UpdateProgress step{attempt, UpdateStage::kWriting, done, 254};
    step.seconds_left = 82.0;
    return step;
}

struct StopCase {
    const char *name;
    std::function<void(Output &)> stop;  // what the program does while the bar is shown
    std::string last_shown;              // what the screen ends with afterwards
};

void PrintTo(const StopCase &row, std::ostream *out) {
    *out << row.name;
}

class BarStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(BarStopTest, TheBarGoesAndComesBackWithTheNextStep) {
    Output output(OutputMode::kTerminal);
    const std::string drawn = Written([&] { output.Progress(Writing(1, 48)); });
    ASSERT_NE(drawn.find("attempt 1  writing"), std::string::npos) << drawn;

    const std::string stopped = Written([&] { GetParam().stop(output); });
    // The bar's line is cleared, and nothing of it is drawn after what the program said.
    EXPECT_EQ(stopped.rfind("\r\033[K", 0), 0u) << stopped;
    ASSERT_GE(stopped.size(), GetParam().last_shown.size()) << stopped;
    EXPECT_EQ(stopped.substr(stopped.size() - GetParam().last_shown.size()), GetParam().last_shown)
        << stopped;

    // The next step draws the bar on a line of its own, below whatever is on screen, which is
    // not written again.
    const std::string resumed = Written([&] { output.Progress(Writing(2, 0)); });
    EXPECT_EQ(resumed.find(GetParam().last_shown), std::string::npos) << resumed;
    EXPECT_EQ(resumed.find("\033["), std::string::npos) << resumed;  // nothing to erase
    EXPECT_NE(resumed.find("attempt 2  writing"), std::string::npos) << resumed;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, BarStopTest,
    ::testing::Values(
        // The attempt failed: the pause before the next one follows this line.
        StopCase{"PauseAfterAFailedAttempt",
                 [](Output &output) { output.Log(" Try again. Try count = 1\n"); },
                 " Try again. Try count = 1\n"},
        // A question waits for its answer, typed after it.
        StopCase{"Question",
                 [](Output &output) {
                     output.Say("\nWhich BT address is the adapter at /dev/ttyUSB0 to keep?\n");
                     output.Say("Choose 1 to 3: ");
                 },
                 "Choose 1 to 3: "},
        // A log line not yet ended stays on screen as it is.
        StopCase{"UnfinishedLogLine", [](Output &output) { output.Log(" Erase flash"); },
                 " Erase flash"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Bar, AnsweredQuestionIsNotDrawnAgain) {
    Output output(OutputMode::kTerminal);
    Written([&] {
        output.Progress(Writing(1, 48));
        output.Say("Choose 1 to 3: ");
        output.AnswerTyped();  // the terminal echoed "1\n"
    });
    const std::string resumed = Written([&] { output.Progress(Writing(2, 0)); });
    EXPECT_EQ(resumed.rfind("attempt 2  writing", 0), 0u) << resumed;
}

}  // namespace
}  // namespace tornelvox::cli
