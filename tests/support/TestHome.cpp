// Per-test directories.
#include "support/TestHome.h"

#include "foundation/FileUtil.h"

#include <cstdlib>
#include <stdexcept>

namespace tov::testing {

namespace {

std::filesystem::path makeTemp()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tov-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// Once the saves queued into it are written: a save landing in a removed
// folder fails, and would be written while the next test runs.
void removeFolder(const std::filesystem::path& path)
{
    (void)fd::removeItem(path);
}

} // namespace

TestHome::TestHome() : path_(makeTemp())
{
    if (const char* old = std::getenv("TOV_HOME")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("TOV_HOME", path_.c_str(), 1);
}

TestHome::~TestHome()
{
    if (hadPrevious_)
        setenv("TOV_HOME", previous_.c_str(), 1);
    else
        unsetenv("TOV_HOME");
    removeFolder(path_);
}

TempDir::TempDir() : path_(makeTemp()) {}

TempDir::~TempDir()
{
    removeFolder(path_);
}

std::filesystem::path sharedDir()
{
    if (const char* env = std::getenv("TOV_SHARED_DIR"))
        return env;
#ifdef TOV_SHARED_DIR
    return TOV_SHARED_DIR;
#else
    return "../shared";
#endif
}

} // namespace tov::testing
