// update --all against emulated adapters, each its own process: one updates, one is unplugged
// in the middle of writing, one has lost its name page and so needs an answer that cannot be
// asked for under update --all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "tests/support/image_pages.h"
#include "tests/support/read_file.h"

namespace tornelvox::cli_test {
namespace {

TEST_F(CliTest, UpdateAllEndsEachAdapterOnItsOwn) {
    const std::string healthy = StartEmulator(1);
    const std::string unplugged = StartEmulator(2, {"--unplug-while-writing"});
    const std::string nameless = StartEmulator(3, {"--no-name-page"});

    const Finished finished = Run({"update", "--all", "--yes", "--json"});
    ASSERT_TRUE(finished.exited) << finished.err;
    EXPECT_EQ(finished.status, 3) << finished.out;  // update failed: not every adapter succeeded

    const std::vector<nlohmann::json> lines = ParseLines(finished.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json &result = lines.back();
    ASSERT_EQ(result.value("type", ""), "result") << result;
    std::map<std::string, nlohmann::json> adapters;
    for (const nlohmann::json &adapter : result["adapters"]) adapters[adapter["port"]] = adapter;
    ASSERT_EQ(adapters.size(), 3u) << result;
    // Every line but the run's result names its adapter, the search's probes' log texts too.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].contains("port")) << lines[i];
    }

    EXPECT_EQ(adapters[healthy].value("status", ""), "success") << result;
    EXPECT_EQ(adapters[healthy].value("version_after", ""), "603") << result;
    EXPECT_EQ(adapters[unplugged].value("status", ""), "update-failed") << result;
    EXPECT_EQ(adapters[nameless].value("status", ""), "refused") << result;
    // No version is read from an adapter whose update did not succeed.
    for (const std::string &port : {unplugged, nameless}) {
        EXPECT_TRUE(adapters[port]["version_after"].is_null()) << result;
        EXPECT_EQ(adapters[port].value("image_version", ""), "603") << result;
    }
    EXPECT_NE(adapters[nameless].value("reason", "").find("nothing was erased"), std::string::npos)
        << result;
    // The failed adapter's result says why its last attempt failed, not only the advice.
    const std::string unplugged_at = "writing page 20: the adapter was unplugged";
    EXPECT_EQ(adapters[unplugged].value("cause", "").rfind(unplugged_at, 0), 0u) << result;
    EXPECT_EQ(adapters[unplugged].value("reason", "").rfind(unplugged_at, 0), 0u) << result;
    bool adapter_result_seen = false;
    for (const nlohmann::json &line : lines) {
        if (line.value("type", "") != "result" || line.value("port", "") != unplugged) continue;
        adapter_result_seen = true;
        EXPECT_EQ(line.value("cause", "").rfind(unplugged_at, 0), 0u) << line;
    }
    EXPECT_TRUE(adapter_result_seen) << finished.out;

    // The refused adapter still runs its firmware: it was never erased.
    const Finished check = Run({"check", "--port", nameless});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("Device Firmware Version = 302"), std::string::npos) << check.out;

    // Each adapter's log went to a file of its own under the state folder.
    EXPECT_EQ(result.value("log_dir", ""), AdapterLogFolder().string());
    for (const std::string &port : {healthy, unplugged, nameless}) {
        EXPECT_TRUE(std::filesystem::exists(AdapterLogFile(port))) << port;
    }
}

// A failed adapter's row says why in words a person can act on: its plain line and its row of
// the final table carry the last attempt's cause; the single update shows the same cause in its
// log and its JSON result.
TEST_F(CliTest, AFailedUpdateSaysItsCause) {
    const std::string link = StartEmulator(1, {"--wrong-check-value"});
    const std::string cause = "verifying: the check value differs from the image's";

    const Finished all = Run({"update", "--all", "--yes"});
    ASSERT_TRUE(all.exited) << all.err;
    EXPECT_EQ(all.status, 3) << all.out;
    EXPECT_NE(all.out.find(link + ": update-failed: " + cause), std::string::npos) << all.out;
    const std::size_t table = all.out.find("\nPORT ");
    ASSERT_NE(table, std::string::npos) << all.out;
    EXPECT_NE(all.out.find(cause, table), std::string::npos) << all.out;

    const Finished single = Run({"update", "--port", link, "--yes", "--json", "--force"});
    ASSERT_TRUE(single.exited) << single.err;
    EXPECT_EQ(single.status, 3) << single.out;
    const std::vector<nlohmann::json> lines = ParseLines(single.out);
    ASSERT_FALSE(lines.empty()) << single.out;
    bool logged = false;
    for (const nlohmann::json &line : lines) {
        if (line.value("type", "") == "log" &&
            line.value("text", "").find(" Attempt 1 failed: " + cause) != std::string::npos) {
            logged = true;
        }
    }
    EXPECT_TRUE(logged) << single.out;
    EXPECT_EQ(lines.back().value("cause", "").rfind(cause, 0), 0u) << lines.back();
}

// update --all --verify-all: each adapter's update reads the whole image back, so the adapter whose
// page was left unwritten is written again and ends well; its log says why it took a second
// attempt.
TEST_F(CliTest, UpdateAllGivesVerifyAllToEachAdapter) {
    const int page = testing::PageUnlikeErasedFrom(200);
    if (page < 0) GTEST_SKIP() << "the image is erased from page 200 on";
    const std::string link = StartEmulator(1, {"--unwritten-page", std::to_string(page)});

    const Finished finished = Run({"update", "--all", "--yes", "--json", "--verify-all"});
    ASSERT_TRUE(finished.exited) << finished.err;
    EXPECT_EQ(finished.status, 0) << finished.out;

    const std::string text = AdapterLogText(link);
    EXPECT_NE(text.find("Fail to verify flash add"), std::string::npos) << text;
    EXPECT_NE(text.find(" Read back flash "), std::string::npos) << text;
}

}  // namespace
}  // namespace tornelvox::cli_test
