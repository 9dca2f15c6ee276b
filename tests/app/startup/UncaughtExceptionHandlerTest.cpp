// The dormant exception reporter: the report's text and file, the mail
// address, and the handler it installs.
#include "startup/UncaughtExceptionHandler.h"

#include "foundation/FileUtil.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tov {
namespace {

// Follows one caught exception through capture, report text, report file and mail link, with the
// same CaughtException feeding each output.
TEST(UncaughtExceptionHandler, ReportsTheExceptionBeingHandled)
{
    tov::testing::TestHome home;
    CaughtException caught;
    try {
        throw std::runtime_error("磁盘已满");
    } catch (...) {
        // The call takes no exception argument, so it has to sit inside the catch block, where the
        // exception is still the current one.
        caught = UncaughtExceptionHandler::current();
    }
    EXPECT_EQ(caught.name, "std::runtime_error");
    EXPECT_EQ(caught.reason, "磁盘已满");
    EXPECT_FALSE(caught.callStackSymbols.empty());

    // Real frames vary between builds, so two fixed ones replace them to let the whole report be
    // compared exactly.
    caught.callStackSymbols = {"0 main", "1 start"};
    EXPECT_EQ(UncaughtExceptionHandler::reportText(caught),
              "========异常错误报告========\nname:std::runtime_error\nreason:\n磁盘已满\ncallStackSymbols:\n0 main\n1 start");
    UncaughtExceptionHandler::TakeException(caught);
    auto written = fd::readFile(UncaughtExceptionHandler::applicationDocumentsDirectory() / "Exception.txt");
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, UncaughtExceptionHandler::reportText(caught));

    const std::string mail = UncaughtExceptionHandler::mailtoURL(caught);
    EXPECT_TRUE(mail.starts_with("mailto:crash-reports@tov.example?subject=")) << mail;
    // In the mail body each line break is a percent-encoded br tag: "name:std::runtime_error", a
    // break, then "reason" gives %3A for each colon and %3Cbr%3E for the break.
    EXPECT_NE(mail.find("&body=name%3Astd%3A%3Aruntime_error%3Cbr%3Ereason"), std::string::npos) << mail;
    EXPECT_EQ(mail.find(' '), std::string::npos);
    EXPECT_NE(mail.find("0%20main%3Cbr%3E1%20start"), std::string::npos) << mail;
}

TEST(UncaughtExceptionHandler, InstallsItselfAsTheTerminateHandler)
{
    // The terminate handler is process-wide, so it is saved here and put back for later tests.
    const std::terminate_handler before = std::get_terminate();
    UncaughtExceptionHandler::setDefaultHandler();
    EXPECT_EQ(UncaughtExceptionHandler::getHandler(), &handleUncaughtException);
    std::set_terminate(before);
}

TEST(UncaughtExceptionHandlerDeathTest, AnUncaughtExceptionLeavesTheReport)
{
    tov::testing::TestHome home;
    // The block runs in a child process, so neither the installed handler nor the termination
    // affects this one. The empty pattern accepts any stderr output.
    EXPECT_DEATH(
        {
            UncaughtExceptionHandler::setDefaultHandler();
            // Escaping a thread's function, the exception reaches terminate.
            std::thread([] { throw std::logic_error("坏了"); }).join();
        },
        "");
    auto written = fd::readFile(UncaughtExceptionHandler::applicationDocumentsDirectory() / "Exception.txt");
    ASSERT_TRUE(written.ok());
    // Only the start is compared, because the stack that follows is a real one.
    EXPECT_TRUE(written->starts_with("========异常错误报告========\nname:std::logic_error\nreason:\n坏了\n")) << *written;
}

} // namespace
} // namespace tov
