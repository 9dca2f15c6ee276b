// Runs a system command over bytes, for checking our output with the real tools.
#pragma once

#include "support/TestHome.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace tov::testing {

// The standard output of `command` (run by /bin/sh) given `input` on its
// standard input; nothing when it cannot run or exits unsuccessfully.
inline std::optional<std::string> runCommand(const std::string& command, std::string_view input)
{
    TempDir dir;
    const auto inputPath = dir.path() / "input";
    {
        std::ofstream file(inputPath, std::ios::binary);
        file.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    FILE* pipe = popen((command + " < '" + inputPath.string() + "'").c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// For a command run by runCommand() in a child left without descriptors:
// the sanitizer's checks of an object's type take a pipe of their own, so
// they cannot run there, and their reports are left out. (The sanitizer
// reads that from a file at its first report, which takes a descriptor as
// well: a check that fails while none is free is reported all the same.)
// The prefix of the command that says so; the file is written in `folder`.
inline std::string withoutTypeChecks(const std::filesystem::path& folder)
{
    std::ofstream(folder / "suppressions") << "vptr:*\n";
    const char* options = std::getenv("UBSAN_OPTIONS");
    return "UBSAN_OPTIONS='" + std::string(options ? options : "") +
           ":suppressions=" + (folder / "suppressions").string() + "' ";
}

} // namespace tov::testing
