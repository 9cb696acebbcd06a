// Each command's help: the options it takes, the shared ones too; `settings set`'s help lists
// every setting and its values; the usage line names the program however it was started.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/setting_assignment.h"
#include "cli_fixture.h"

namespace tornelvox::cli_test {
namespace {

// True when part occurs anywhere in text; an empty part always matches.
bool Holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The option names a help's option lines begin with ("  -y,--yes   Update without ...").
std::set<std::string> ListedOptions(const std::string &help) {
    // Collects each comma-separated name from the first word of every option line, so "  -y,--yes
    // Update" gives "-y" and "--yes".
    std::set<std::string> names;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        // Only lines indented by exactly two spaces and then a dash count as option lines; wrapped
        // description lines and headings are skipped.
        if (!line.starts_with("  -")) continue;
        // The word runs from column 2 to the next space; with no later space, find gives npos and
        // substr keeps the rest of the line.
        std::istringstream first(line.substr(2, line.find(' ', 2) - 2));
        std::string name;
        while (std::getline(first, name, ',')) names.insert(name);
    }
    return names;
}

struct HelpCase {
    std::vector<std::string> command;
    // The options this command lists besides the four every command must list.
    std::vector<std::string> options;  // besides the shared ones
};

TEST_F(CliTest, EachCommandsHelpListsEveryOptionItTakes) {
    const std::vector<std::string> shared = {"--help", "--port", "--device-dir", "--json"};
    const HelpCase cases[] = {
        {{"ports"}, {}},
        {{"check"}, {}},
        {{"update"},
         {"--yes", "--force", "--all", "--address", "--new-address", "--verify-all",
          "--without-backup"}},
        {{"settings"}, {}},
        {{"settings", "set"}, {}},
    };
    for (const HelpCase &row : cases) {
        std::vector<std::string> argv = {test::kTornelvoxPath};
        argv.insert(argv.end(), row.command.begin(), row.command.end());
        argv.push_back("--help");
        Child help(argv, {});
        const Finished shown = help.Wait(kRunLimit);
        // Failure messages name the command by its last word, so "settings set" shows as "set".
        const std::string name = row.command.back();
        EXPECT_EQ(shown.status, 0) << name << shown.err;
        const std::set<std::string> listed = ListedOptions(shown.out);
        // One loop over both lists checks the shared options and the command's own against the
        // same parsed set.
        for (const std::vector<std::string> *options : {&shared, &row.options}) {
            for (const std::string &option : *options) {
                EXPECT_TRUE(listed.contains(option)) << name << " " << option << "\n" << shown.out;
            }
        }
    }
}

TEST_F(CliTest, SettingsSetHelpListsEverySettingAndItsValues) {
    Child help({test::kTornelvoxPath, "settings", "set", "--help"}, {});
    const Finished shown = help.Wait(kRunLimit);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Each setting's expected line is built with cli::AcceptedValues, so the check follows the
    // accepted values rather than a copied list.
    for (const SettingDescription &setting : AllSettings()) {
        const std::string line =
            "  " + std::string(setting.name) + ": " + cli::AcceptedValues(setting);
        EXPECT_TRUE(Holds(shown.out, line)) << line << "\n" << shown.out;
    }
    // One line is fixed in full, trailing newline included, so the wording, the order of values
    // and the firmware note are also pinned.
    EXPECT_TRUE(Holds(shown.out,
                      "  SPEAKER: -6 dB, -3 dB, 0 dB, 3 dB, 6 dB (or the number alone); "
                      "firmware 206 and later\n"))
        << shown.out;
}

// Started by its build path or through a link of another name, the usage says "tornelvox".
TEST_F(CliTest, UsageNamesTheProgramNotThePathItWasStartedBy) {
    // A link whose name differs from the program's, so the usage line cannot simply echo how the
    // program was started.
    const std::filesystem::path link = DeviceDir() + "/tv-link";
    std::filesystem::create_symlink(test::kTornelvoxPath, link);
    for (const std::string &program : {std::string(test::kTornelvoxPath), link.string()}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--help"}, std::vector<std::string>{"check", "--help"},
              std::vector<std::string>{"settings", "set", "--help"}}) {
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), args.begin(), args.end());
            Child help(argv, {});
            const Finished shown = help.Wait(kRunLimit);
            // The usage line may open the help or follow any earlier line.
            EXPECT_TRUE(shown.out.starts_with("Usage: tornelvox ") ||
                        Holds(shown.out, "\nUsage: tornelvox "))
                << program << "\n"
                << shown.out;
            // Neither the build path nor the link's path may appear anywhere in the help.
            EXPECT_FALSE(Holds(shown.out, program)) << shown.out;
        }
    }
}

// The shared options work after the command's name as before it.
TEST_F(CliTest, SharedOptionsAfterTheCommand) {
    StartEmulator(1);
    // Shared options come before the command here and after it in the next run; the second run
    // reads back what the first one set.
    const Finished before = Run(
        {"--json", "settings", "set", "--port", DeviceDir() + "/cu.usbserial-1", "LED Debug=on"});
    EXPECT_EQ(before.status, 0) << before.out << before.err;
    const Finished after = Run({"settings", "--json", "--port", DeviceDir() + "/cu.usbserial-1"});
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    // The last JSON line is the result, and the setting set to "on" reads back as "TRUE".
    EXPECT_EQ(ParseLines(after.out).back()["settings"]["LED Debug"]["value"], "TRUE") << after.out;
}

}  // namespace
}  // namespace tornelvox::cli_test
