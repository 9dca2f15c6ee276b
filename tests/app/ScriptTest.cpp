// `tov --headless --script`: the sample screen driven by a scenario file.
#include "ChildProcess.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tov::testing {
namespace {

const std::string kTov = std::string(TOV_BINARY_DIR) + "/app/tov";

TEST(HeadlessScript, DrivesTheSampleScreen)
{
    TempDir dir;
    const std::string script = std::string(TOV_SOURCE_DIR) + "/tests/app/sample-screen.scenario";
    const RunResult run = runProgram({kTov, "--sample", "--headless", "--script", script, "--out", dir.path().string()},
                                     {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(60),
                                     (dir.path() / "stderr").string());
    EXPECT_EQ(run.status, 0) << fileText(dir.path() / "stderr");
    EXPECT_NE(run.output.find("  UITextField (15,140,220,36) \"输入消息\" label=\"message\"\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"你好, Tov!\\nsecond 第二\" label=\"sent\""), std::string::npos) << run.output;
    auto png = fd::readFile(dir.path() / "sample-screen.png");
    ASSERT_TRUE(png);
    auto image = gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->bitmap().width(), 640u);
}

TEST(HeadlessScript, AFailingStepStopsWithItsLine)
{
    TempDir dir;
    const auto script = dir.path() / "bad.scenario";
    std::ofstream(script) << "tap label:\"message\"\n\nexpect \"nowhere\"\ntree\n";
    const RunResult run = runProgram({kTov, "--sample", "--headless", "--script", script.string()},
                                     {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(60),
                                     (dir.path() / "stderr").string());
    EXPECT_EQ(run.status, 1);
    const std::string err = fileText(dir.path() / "stderr");
    EXPECT_NE(err.find("line 3: expected a visible view with text \"nowhere\""), std::string::npos) << err;
    EXPECT_EQ(run.output, "") << "the steps after it do not run";

    const RunResult usage = runProgram({kTov, "--sample", "--headless"}, {}, std::chrono::seconds(30));
    EXPECT_EQ(usage.status, 2);
    const RunResult missing = runProgram({kTov, "--sample", "--headless", "--script", (dir.path() / "none").string()},
                                         {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(30));
    EXPECT_EQ(missing.status, 1);
}

} // namespace
} // namespace tov::testing
