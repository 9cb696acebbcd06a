// `settings` prints what the firmware has; `settings set` writes what it is given, and refuses
// names, values and settings it cannot write with the valid ones listed.
#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "cli_fixture.h"

namespace tornelvox::cli_test {
namespace {

// Substring test used by every assertion below; an empty part always counts as held, since find of
// an empty string returns 0.
bool Holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Firmware 0x300 is new enough for settings but lacks the DTMF ones, so the listing must show the
// older names and no DTMF line at all.
TEST_F(CliTest, SettingsPrintsEveryOneTheFirmwareHas) {
    StartEmulator(1, {"--version", "0x300"});
    const Finished finished = Run({"settings"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    // The leading newline pins the name to the start of a line, so a longer name ending in the
    // same words cannot satisfy the check.
    EXPECT_TRUE(Holds(finished.out, "\nCaller ID = ")) << finished.out;
    EXPECT_TRUE(Holds(finished.out, "\nRoboCall Block = ")) << finished.out;
    // DTMF settings come with firmware 302.
    EXPECT_FALSE(Holds(finished.out, "DTMF")) << finished.out;
}

TEST_F(CliTest, SettingsSetWritesAndReadsBack) {
    StartEmulator(1);
    // Names are given in mixed case and with underscores, hyphens or spaces, and values in any
    // case. The echo and the read-back below expect the canonical spelling, such as
    // "caller_id=false" becoming "Caller ID to FALSE".
    const Finished set = Run({"settings", "set", "caller_id=false", "HOOK-SPEED=100 ms",
                              "mic volume=45 dB", "dial plan=# KEY ONLY", "SPEAKER=0"});
    EXPECT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_TRUE(Holds(set.out, "\n ====> Device Setting \n")) << set.out;
    EXPECT_TRUE(Holds(set.out, " Set Caller ID to FALSE\n")) << set.out;
    EXPECT_TRUE(Holds(set.out, "\n Set Device parameters done. \n")) << set.out;

    // A separate run against the same emulator, so the values come back from the emulated adapter
    // rather than from the writing process. "SPEAKER=0" reads back as "0 dB" and "# KEY ONLY" as
    // "# key only".
    const Finished read = Run({"settings"});
    for (const char *line :
         {"\nCaller ID = FALSE\n", "\nHook Speed = 100 ms\n", "\nMIC volume = 45 dB\n",
          "\nDial plan = # key only\n", "\nSPEAKER = 0 dB\n"}) {
        EXPECT_TRUE(Holds(read.out, line)) << line << read.out;
    }
}

// Caller ID's reads go unanswered: its fallback (TRUE) is what a value would wrongly show.
constexpr const char *kCallerIdSilent[] = {"--silent-setting", "1"};

TEST_F(CliTest, SettingNotReadIsSaidSoInsteadOfAValue) {
    // The emulator keeps Caller ID's reads unanswered, while every other setting still answers.
    StartEmulator(1, {std::begin(kCallerIdSilent), std::end(kCallerIdSilent)});
    const Finished text = Run({"settings"});
    // One unread setting makes the whole command fail, yet the rest are still listed with their
    // values, as Strong Ringing shows.
    EXPECT_EQ(text.status, cli::ToInt(cli::ExitStatus::kSettingsFailed)) << text.out;
    EXPECT_TRUE(Holds(text.out, " Can't get CID parameter !!!\n")) << text.out;
    EXPECT_FALSE(Holds(text.out, "\nCaller ID = ")) << text.out;
    EXPECT_TRUE(Holds(text.out, "\nCaller ID: not read\n")) << text.out;
    EXPECT_TRUE(Holds(text.out, "\nStrong Ringing = FALSE\n")) << text.out;
    // The line that names what was not read says why, the setting in front.
    EXPECT_TRUE(Holds(text.out,
                      "Could not read from the adapter: Caller ID (reading Caller ID: the adapter "
                      "did not answer within "))
        << text.out;
    // The reason names the timeout and says the read was tried twice before giving up.
    EXPECT_TRUE(Holds(text.out, ", twice). What it holds there is not known; try again"))
        << text.out;

    const Finished json = Run({"settings", "--json"});
    EXPECT_EQ(json.status, cli::ToInt(cli::ExitStatus::kSettingsFailed));
    // The result object is the last JSON line. An unread setting carries only "read": false with
    // no "value", so no fallback can pass for what the adapter holds.
    const nlohmann::json result = ParseLines(json.out).back();
    EXPECT_EQ(result.value("status", ""), "settings-failed") << result;
    EXPECT_EQ(result["settings"]["Caller ID"], nlohmann::json({{"read", false}})) << result;
    EXPECT_EQ(result["settings"]["Strong Ringing"],
              nlohmann::json({{"read", true}, {"value", "FALSE"}}))
        << result;
}

// A setting whose current value was not read is written, even when what is given equals its
// fallback; one that was read and already holds the value given is not. Every given setting
// holding its value is a success; what was not read and not given is named as left untouched.
TEST_F(CliTest, SettingsSetWritesWhatItCouldNotRead) {
    // Two settings go silent. Caller ID is given below, and the other, expected in the output as
    // LED Debug, is not.
    StartEmulator(1, {"--silent-setting", "1", "--silent-setting", "9"});
    // TRUE equals Caller ID's fallback but is still written because it was never read. Strong
    // Ringing was read as FALSE, so it is skipped.
    const Finished set = Run({"settings", "set", "Caller ID=TRUE", "Strong Ringing=FALSE"});
    EXPECT_TRUE(Holds(set.out,
                      "\n ====> Device Setting \n Set Caller ID to TRUE\n\n Set Device "
                      "parameters done. \n"))
        << set.out;
    EXPECT_TRUE(Holds(set.out,
                      "\nWritten: Caller ID = TRUE.\n"
                      "Already so, not written again: Strong Ringing = FALSE.\n"
                      "Not read, and so left untouched: LED Debug. What the adapter "
                      "holds there is not known.\n"))
        << set.out;
    // The setting just written is not said to be unknown.
    EXPECT_FALSE(Holds(set.out, "Could not read from the adapter: Caller ID")) << set.out;
    // Success despite LED Debug being unknown, because each given setting now holds its value.
    EXPECT_EQ(set.status, 0) << set.out;

    const Finished json =
        Run({"settings", "set", "--json", "Caller ID=FALSE", "Strong Ringing=FALSE"});
    EXPECT_EQ(json.status, 0) << json.out;
    const nlohmann::json result = ParseLines(json.out).back();
    EXPECT_EQ(result.value("status", ""), "success") << result;
    // Caller ID is written again because its reads still go unanswered. Strong Ringing, already
    // FALSE, is absent from both lists, so "not_written" is empty.
    EXPECT_EQ(result["written"], nlohmann::json({"Caller ID"})) << result;
    EXPECT_EQ(result["not_written"], nlohmann::json::array()) << result;
    EXPECT_EQ(result["settings"]["LED Debug"], nlohmann::json({{"read", false}})) << result;
}

// Firmware older than the settings: nothing is read or written, a refusal.
TEST_F(CliTest, SettingsOnFirmwareTooOldIsARefusal) {
    // 0x1FF sits just below the 0x300 accepted in the first test.
    StartEmulator(1, {"--version", "0x1FF"});
    const Finished read = Run({"settings"});
    EXPECT_EQ(read.status, cli::ToInt(cli::ExitStatus::kRefused)) << read.out << read.err;
    EXPECT_TRUE(Holds(read.out, " Hardware firmwave verion 1FF is too low.\n")) << read.out;
    // A write to a valid setting is refused outright too, and its JSON result says "refused".
    const Finished set = Run({"settings", "set", "--json", "Caller ID=FALSE"});
    EXPECT_EQ(set.status, cli::ToInt(cli::ExitStatus::kRefused)) << set.out << set.err;
    EXPECT_EQ(ParseLines(set.out).back().value("status", ""), "refused") << set.out;
}

// One refused `settings set`: the firmware version given to the emulator, a bad assignment, the
// exit status expected, and the texts that must appear.
struct RefusedCase {
    const char *name;
    const char *version;
    std::string assignment;
    cli::ExitStatus status;
    std::vector<std::string> said;  // in stderr
};

class SettingsSetRefusedTest : public CliTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SettingsSetRefusedTest, NothingIsWritten) {
    const RefusedCase &row = GetParam();
    StartEmulator(1, {"--version", row.version});
    // A valid assignment goes before the bad one. The checks below show the command is validated
    // in full before anything is written.
    const Finished finished = Run({"settings", "set", "Caller ID=FALSE", row.assignment});
    EXPECT_EQ(finished.status, cli::ToInt(row.status));
    for (const std::string &text : row.said) {
        EXPECT_TRUE(Holds(finished.err, text)) << text << "\n" << finished.err;
    }
    EXPECT_FALSE(Holds(finished.out, "Device Setting")) << finished.out;
    const Finished read = Run({"settings"});
    // Caller ID still reads TRUE, so the valid assignment given first was not applied either.
    EXPECT_TRUE(Holds(read.out, "\nCaller ID = TRUE\n")) << read.out;
}

// Each case's name becomes its test name. The refusal lists the valid choices: names, values (a
// number alone is allowed for SPEAKER but not for MIC volume), or the names the firmware has. A
// setting the firmware lacks is kRefused rather than kBadUsage.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSetRefusedTest,
    ::testing::Values(
        RefusedCase{"UnknownName",
                    "0x302",
                    "Volume=3",
                    cli::ExitStatus::kBadUsage,
                    {"No setting is called \"Volume\"", "Caller ID, ", "Echo Depth Control"}},
        RefusedCase{
            "UnknownValue",
            "0x302",
            "speaker=loud",
            cli::ExitStatus::kBadUsage,
            {"SPEAKER cannot be \"loud\"", "-6 dB, -3 dB, 0 dB, 3 dB, 6 dB (or the number alone)"}},
        RefusedCase{"NumberNoValueShows",
                    "0x302",
                    "MIC volume=3",
                    cli::ExitStatus::kBadUsage,
                    {"MIC volume cannot be \"3\"", "8 dB, 14 dB, 30 dB, 45 dB, 54 dB"}},
        RefusedCase{
            "NotAssignment", "0x302", "speaker", cli::ExitStatus::kBadUsage, {"is not NAME=VALUE"}},
        RefusedCase{"FirmwareLacksIt",
                    "0x300",
                    "DTMF Tone Command=TRUE",
                    cli::ExitStatus::kRefused,
                    {"has no setting DTMF Tone Command", "RoboCall Block"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tornelvox::cli_test
