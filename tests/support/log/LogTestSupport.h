// Loggers and fixtures shared by the logging tests.
#pragma once

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "support/log/AbstractLogger.h"
#include "support/log/LogCore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tov::testing {

// Records what reaches it, in order; an optional hook runs inside logMessage.
class RecordingLogger : public AbstractLogger {
public:
    explicit RecordingLogger(std::string name = "recording") : AbstractLogger(std::move(name)) {}

    void logMessage(const fd::Ref<LogMessage>& message) override
    {
        if (onMessage)
            onMessage(*message);
        std::lock_guard lock(mutex_);
        texts_.push_back(message->logMsg);
    }
    void flush() override
    {
        std::lock_guard lock(mutex_);
        ++flushes_;
    }
    void didAddLogger() override
    {
        std::lock_guard lock(mutex_);
        ++adds_;
    }
    void willRemoveLogger() override
    {
        if (onRemove)
            onRemove();
        std::lock_guard lock(mutex_);
        ++removes_;
    }

    std::vector<std::string> texts() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    int flushes() const
    {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    int adds() const
    {
        std::lock_guard lock(mutex_);
        return adds_;
    }
    int removes() const
    {
        std::lock_guard lock(mutex_);
        return removes_;
    }

    // Set before the logger is installed.
    std::function<void(const LogMessage&)> onMessage;
    std::function<void()> onRemove;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    int flushes_ = 0;
    int adds_ = 0;
    int removes_ = 0;
};

// Leaves the process-wide core without loggers after each test, and fixes
// the local zone so that printed times are exact.
class LogCoreFixture : public ::testing::Test {
protected:
    LogCoreFixture()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~LogCoreFixture() override
    {
        uninstallAll();
        LogCore::setReportedProcessorCount(4);
    }

    // Removes every logger and waits until their last work (willRemoveLogger
    // included) has run.
    static void uninstallAll()
    {
        LogCore::removeAllLoggers();
        LogCore::flushLog();
        dispatch::drain();
    }

    static void logText(LogDelivery delivery, const std::string& text, int flag = 2, int context = 5222,
                        const fd::Value& tag = fd::Value())
    {
        LogCore::log(delivery, 3, flag, context, __FILE__, __func__, __LINE__, tag, "%s", text.c_str());
    }
};

// A record made on the calling thread, for feeding loggers directly.
inline fd::Ref<LogMessage> record(std::string text, int flag = 2, int context = 5222, fd::Value tag = fd::Value())
{
    return fd::make<LogMessage>(std::move(text), 3, flag, context, __FILE__, "test", 1, std::move(tag), 0);
}

// Runs the logger's logMessage on its own queue, as the core would.
inline void feed(Logger& logger, const fd::Ref<LogMessage>& message)
{
    logger.loggerQueue()->sync([&] { logger.logMessage(message); });
}

// Waits until changes queued for the logger (through the logging queue) have run.
inline void settle(Logger& logger)
{
    LogCore::loggingQueue()->sync([&] { logger.loggerQueue()->sync([] {}); });
}

inline std::string readAll(const std::filesystem::path& path)
{
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

} // namespace tov::testing
