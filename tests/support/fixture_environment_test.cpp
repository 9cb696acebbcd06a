// The adapter fixture keeps each test's address backups in a folder of its own, then gives the
// state folder's variable back as it found it, set or not: a later test in the same process must
// not keep its backups in a folder already removed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/adapter_fixture.h"
#include "tests/support/environment_variable.h"
#include "tests/support/fixture_alone.h"

namespace tornelvox::testing {
namespace {

TEST(AdapterFixture, GivesBackTheStateFolderVariable) {
    for (const std::optional<std::string> &before :
         {std::optional<std::string>(), std::optional<std::string>("/nowhere/state")}) {
        EnvironmentVariable state_home("XDG_STATE_HOME", before);
        FixtureAlone<AdapterTest>().SetUpAndTearDown();
        EXPECT_EQ(EnvironmentValue("XDG_STATE_HOME"), before) << before.value_or("(unset)");
    }
}

}  // namespace
}  // namespace tornelvox::testing
