// A programming error the dispatch layer reports (over-resume, over-leave, a
// sync onto the caller's own serial queue, a timer on two loops, a blocking
// call into a blocked main thread, a main-only entry called elsewhere) fails
// the test that runs, in every suite. Tests that provoke one on purpose catch
// it with their own handler for the time they need it.
#include "dispatch/Diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace tov::testing {
namespace {

class ProgrammingErrorsFailTests : public ::testing::Environment {
public:
    void SetUp() override
    {
        previous_ = dispatch::setProgrammingErrorHandler(
            [](std::string_view message) { ADD_FAILURE() << "programming error: " << message; });
    }
    void TearDown() override { dispatch::setProgrammingErrorHandler(std::move(previous_)); }

private:
    dispatch::ProgrammingErrorHandler previous_;
};

// Registered before main() runs; GoogleTest owns the environment.
[[maybe_unused]] ::testing::Environment* const gProgrammingErrorsFailTests =
    ::testing::AddGlobalTestEnvironment(new ProgrammingErrorsFailTests);

} // namespace
} // namespace tov::testing
