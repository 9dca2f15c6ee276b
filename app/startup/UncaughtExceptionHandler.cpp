// The dormant exception reporter.
#include "startup/UncaughtExceptionHandler.h"

#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"

#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

namespace tov {

namespace exception_detail {

// Turns a caught exception into a record of its name, reason and stack symbols, then renders that
// record as a text report and as a mailto address. Once setDefaultHandler has installed it,
// handleUncaughtException runs on std::terminate: it takes the record from current(), passes it to
// TakeException for the file, logs the address and aborts. Both renderings read the same record,
// so the stack is captured once per report.
std::string joined(const std::vector<std::string>& lines, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The separator goes before each line but the first, so one line comes out unchanged and
        // an empty list gives an empty string.
        if (i)
            out += separator;
        out += lines[i];
    }
    return out;
}

std::vector<std::string> stackSymbols()
{
    void* frames[64];
    const int n = backtrace(frames, 64);
    // backtrace_symbols returns one malloc'd block holding the pointers and their strings, so a
    // single free releases it all. When it returns null, the loop below adds nothing.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, n), &std::free);
    std::vector<std::string> out;
    for (int i = 0; symbols && i < n; ++i)
        out.emplace_back(symbols.get()[i]);
    return out;
}

} // namespace exception_detail

using namespace exception_detail;

void UncaughtExceptionHandler::setDefaultHandler()
{
    std::set_terminate(&handleUncaughtException);
}

std::terminate_handler UncaughtExceptionHandler::getHandler()
{
    return std::get_terminate();
}

std::filesystem::path UncaughtExceptionHandler::applicationDocumentsDirectory()
{
    return fd::documentsDirectory();
}

std::string UncaughtExceptionHandler::reportText(const CaughtException& exception)
{
    return "========异常错误报告========\nname:" + exception.name + "\nreason:\n" + exception.reason +
           "\ncallStackSymbols:\n" + joined(exception.callStackSymbols, "\n");
}

void UncaughtExceptionHandler::TakeException(const CaughtException& exception)
{
    (void)fd::writeFileAtomically(applicationDocumentsDirectory() / kReportFileName, reportText(exception));
}

std::string UncaughtExceptionHandler::mailtoURL(const CaughtException& exception)
{
    const std::string mailbox = fd::Settings::shared().string("crash.reportMailbox", kDefaultMailbox);
    const std::string body = "name:" + exception.name + "<br>reason:<br>" + exception.reason +
                             "<br>callStackSymbols:<br>" + joined(exception.callStackSymbols, "<br>");
    return "mailto:" + mailbox + "?subject=" + fd::text::percentEscape("Tov 异常错误报告", fd::text::kUrlFormAllowed) +
           "&body=" + fd::text::percentEscape(body, fd::text::kUrlFormAllowed);
}

CaughtException UncaughtExceptionHandler::current()
{
    CaughtException caught;
    caught.callStackSymbols = stackSymbols();
    const std::exception_ptr pending = std::current_exception();
    // std::terminate can also run with no exception in flight, for instance when called directly;
    // the record then has a stack but no reason.
    if (!pending) {
        caught.name = "terminate";
        return caught;
    }
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                               &std::free);
        // When demangling fails, the mangled name is kept, such as St13runtime_error for
        // std::runtime_error.
        caught.name = status == 0 && demangled ? demangled.get() : type->name();
    }
    // Rethrowing is the way to reach what(). Other types leave the reason empty: throwing 42 gives
    // the name int and no reason.
    try {
        std::rethrow_exception(pending);
    } catch (const std::exception& e) {
        caught.reason = e.what();
    } catch (...) {
    }
    return caught;
}

void handleUncaughtException()
{
    const CaughtException exception = UncaughtExceptionHandler::current();
    UncaughtExceptionHandler::TakeException(exception);
    fd::logWarning("uncaught exception %s reported: %s", exception.name.c_str(),
            UncaughtExceptionHandler::mailtoURL(exception).c_str());
    std::abort();
}

} // namespace tov
