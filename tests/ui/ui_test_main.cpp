// The UI tests share one application object; without a display they use Qt's offscreen platform.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <optional>

#include "tests/support/temporary_folder.h"

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without XDG_RUNTIME_DIR, Qt makes a runtime folder in the temporary folder and leaves it
    // there: the run gets one of its own instead, removed with it.
    std::optional<tornelvox::testing::TemporaryFolder> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime.emplace("tvx-run");
        // NOLINTNEXTLINE(concurrency-mt-unsafe): before Qt and the tests start any thread
        if (!runtime->path().empty()) setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests start a fresh copy of this program: the application and its threads are not
    // forked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
