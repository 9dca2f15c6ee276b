// A reporter for exceptions nobody caught: writes "Exception.txt" in the
// documents folder with the exception's name, reason and call stack, and
// builds a "mailto:" address carrying the same. Nothing installs it (crash
// reports come from the analytics client's crash reporter); it is kept
// dormant, ready for a build that wants it.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace tov {

// What is reported of an exception.
struct CaughtException {
    std::string name;
    std::string reason;
    std::vector<std::string> callStackSymbols;
};

class UncaughtExceptionHandler {
public:
    UncaughtExceptionHandler() = delete;

    static constexpr const char* kReportFileName = "Exception.txt";
    // Where the mail would go (setting "crash.reportMailbox").
    static constexpr const char* kDefaultMailbox = "crash-reports@tov.example";

    // Installs handleUncaughtException as the process's terminate handler.
    static void setDefaultHandler();
    static std::terminate_handler getHandler();
    // Writes the report of the exception; a failed write is ignored.
    static void TakeException(const CaughtException& exception);
    static std::filesystem::path applicationDocumentsDirectory();

    // "========异常错误报告========\nname:..\nreason:\n..\ncallStackSymbols:\n.."
    static std::string reportText(const CaughtException& exception);
    // The mail of the report, percent-escaped UTF-8, the stack joined by "<br>".
    static std::string mailtoURL(const CaughtException& exception);
    // The exception being handled now (name, reason) with the current call stack.
    static CaughtException current();
};

// The terminate handler: writes the report and logs the mail address (the
// desktop opener takes http and https addresses only), then aborts.
[[noreturn]] void handleUncaughtException();

} // namespace tov
