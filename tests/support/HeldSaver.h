// Keeps the file saver's thread busy with a save of its own until released,
// so that what a test queues meanwhile stays queued.
#pragma once

#include "foundation/FileSaver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace tov::testing {

class HeldSaver {
public:
    // The save is an edit of <folder>/held, which gains "held".
    explicit HeldSaver(const std::filesystem::path& folder)
    {
        std::shared_future<void> released = release_.get_future().share();
        fd::FileLock hold = [released]() -> fd::ErrorOr<std::shared_ptr<void>> {
            released.wait();
            return std::shared_ptr<void>();
        };
        fd::FileEdit append = [](const fd::FileContent& current) -> fd::ErrorOr<fd::FileContent> {
            return fd::FileContent(current.value_or("") + "held");
        };
        EXPECT_TRUE(fd::editFile(folder / "held", append, 0644, hold));
    }
    ~HeldSaver() { release(); }
    HeldSaver(const HeldSaver&) = delete;
    HeldSaver& operator=(const HeldSaver&) = delete;

    void release()
    {
        if (!released_)
            release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

} // namespace tov::testing
