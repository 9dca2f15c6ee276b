// Runs a system command over bytes, for checking our output with the real tools.
#pragma once

#include "support/TestHome.h"

#include <sys/wait.h>

#include <cstdio>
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

} // namespace tov::testing
