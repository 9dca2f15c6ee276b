// A private TOV_HOME for one test: a fresh directory, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace tov::testing {

class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// A fresh temporary directory, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folder with the public test suites (TOV_SHARED_DIR).
std::filesystem::path sharedDir();

} // namespace tov::testing
