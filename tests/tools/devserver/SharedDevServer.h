// A test suite's one devserver: started with a files folder of its own
// before the suite's first test and stopped after its last, so the suite's
// tests share one seeded database and see each other's changes.
#pragma once

#include "support/TestHome.h"
#include "tools/devserver/DevServerClient.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

#include <memory>

namespace tov::testing {

class SharedDevServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        files_ = std::make_unique<TempDir>();
        fd::ErrorOr<std::unique_ptr<DevServerProcess>> started = DevServerProcess::start({.filesDir = files_->path()});
        if (started)
            server_ = std::move(*started);
    }
    static void TearDownTestSuite()
    {
        server_.reset();
        files_.reset();
    }
    void SetUp() override { ASSERT_TRUE(server_) << "the devserver did not start"; }

    static DevServerProcess& server() { return *server_; }
    static const std::filesystem::path& filesDir() { return files_->path(); }
    static DevServerClient client() { return DevServerClient(*server_); }

private:
    inline static std::unique_ptr<TempDir> files_;
    inline static std::unique_ptr<DevServerProcess> server_;
};

} // namespace tov::testing
