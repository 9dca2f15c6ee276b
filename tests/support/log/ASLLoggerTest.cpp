// The system-log logger: severities by flag and what reaches the system log.
#include "LogTestSupport.h"

#include "support/log/ASLLogger.h"
#include "support/log/ContextFilterLogFormatters.h"

#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

namespace tov {
namespace {

// Checks how log flags map to syslog severities and which records the system-log logger passes on.
// A fixture swaps the logger's writer for one that collects severity and text in a list, so
// nothing depends on the real system log. The writer and the shared logger outlive a test, so the
// fixture puts both back afterwards.
TEST(ASLLogger, SeverityFollowsTheFlag)
{
    // Only a single known flag has its own severity; the combination 3 and the value 0 fall back
    // to LOG_NOTICE.
    const std::pair<int, int> cases[] = {
        {1, LOG_CRIT}, {2, LOG_ERR}, {4, LOG_WARNING}, {8, LOG_NOTICE}, {3, LOG_NOTICE}, {0, LOG_NOTICE},
    };
    for (auto [flag, severity] : cases) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(ASLLogger::severityForFlag(flag), severity);
    }
    EXPECT_EQ(LOG_CRIT, 2);
    EXPECT_EQ(LOG_NOTICE, 5);
}

class ASLLoggerTest : public testing::LogCoreFixture {
protected:
    ASLLoggerTest()
    {
        previous_ = ASLLogger::setWriter([this](int severity, std::string_view text) {
            entries.emplace_back(severity, std::string(text));
        });
    }
    ~ASLLoggerTest() override
    {
        // The installed writer captures this fixture, so it must be replaced before the list it
        // fills is destroyed.
        ASLLogger::setWriter(previous_);
        ASLLogger::sharedInstance()->setLogFormatter(nullptr);
        testing::settle(*ASLLogger::sharedInstance());
    }

    std::vector<std::pair<int, std::string>> entries;

private:
    ASLLogger::Writer previous_;
};

TEST_F(ASLLoggerTest, InstalledLoggerSendsEachRecordAtItsSeverity)
{
    const auto& logger = ASLLogger::sharedInstance();
    EXPECT_EQ(logger->loggerName(), "logcore.queue.aslLogger");
    LogCore::addLogger(logger);
    logText(LogDelivery::Synchronous, "stream failed", 1);
    logText(LogDelivery::Synchronous, "token=abc123 refused", 8);
    EXPECT_EQ(entries, (std::vector<std::pair<int, std::string>>{{LOG_CRIT, "stream failed"},
                                                                  {LOG_NOTICE, "token=*** refused"}}));
}

TEST_F(ASLLoggerTest, DroppedRecordsMakeNoEntry)
{
    const auto& logger = ASLLogger::sharedInstance();
    auto filter = std::make_shared<ContextBlacklistFilterLogFormatter>();
    filter->addToBlacklist(5222);
    logger->setLogFormatter(filter);
    // The formatter must be in place before the first record, or "dropped" could get through.
    testing::settle(*logger);
    testing::feed(*logger, testing::record("dropped", 2, 5222));
    testing::feed(*logger, testing::record("kept", 2, 80));
    EXPECT_EQ(entries, (std::vector<std::pair<int, std::string>>{{LOG_ERR, "kept"}}));
}

} // namespace
} // namespace tov
