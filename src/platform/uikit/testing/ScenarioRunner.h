// Scenario files: the test driver's verbs, one step a line, so that checks
// can drive the program from outside (`tov --headless --script FILE`).
//
//     # a comment
//     tap "登录"                  a view showing the text
//     tap label:"send" | class:UIButton[1] | tag:7 | text:"..."
//     tap-at 160 300             a point of the screen
//     long-press "..." 1.5       swipe "..." left|right|up|down
//     drag 10 300 10 100 [steps]
//     type "hello 中文"           return
//     preedit "ming tian"        an input method's composition, shown uncommitted
//     commit "明天"               what it commits in its place
//     press-alert "确定" | 1       a button of the front alert or sheet
//     key backspace|delete|left|right|up|down|home|end|select-all|copy|cut|paste|escape
//     wait 0.5                   virtual seconds
//     expect "..."               expect-missing "..."
//     expect-text class:UITextField "abc"
//     tree                       png out.png
//     background | foreground | memory-warning
//
// A step that fails stops the run with the line number and the reason; a
// terminated application (a signal) ends it without failing.
#pragma once

#include "foundation/Error.h"
#include "uikit/testing/UIDriver.h"

#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

namespace tov::ui::testing {

class ScenarioRunner {
public:
    // `out` receives printed trees; relative PNG paths are taken from `directory`.
    ScenarioRunner(UIDriver& driver, std::ostream& out, std::filesystem::path directory = ".");

    fd::ErrorOr<void> run(std::string_view script);
    fd::ErrorOr<void> runFile(const std::filesystem::path& path);
    // One line.
    fd::ErrorOr<void> step(std::string_view line);

    // The words of a line: bare words and quoted texts (kept with their
    // quotes, escapes resolved); none for a comment.
    static fd::ErrorOr<std::vector<std::string>> splitLine(std::string_view line);
    // A view to look for, from a word: "text", text:"...", label:"...",
    // class:Name, tag:N, each optionally followed by [index].
    static fd::ErrorOr<Finder> parseFinder(std::string_view word);

private:
    UIDriver& driver_;
    std::ostream& out_;
    std::filesystem::path directory_;
};

} // namespace tov::ui::testing
