// A fixture's SetUp and TearDown run alone, inside another test, as a test of it would run them:
// for a test of what the fixture leaves behind for the tests after it.
#pragma once

namespace tornelvox::testing {

template <class Fixture>
class FixtureAlone : public Fixture {
  public:
    void TestBody() override {}

    void SetUpAndTearDown() {
        Fixture::SetUp();
        Fixture::TearDown();
    }
};

}  // namespace tornelvox::testing
