// How the XMPP library logs: through the logging core with context 5222 and
// level 3. Errors are synchronous with flag 1; warnings (flag 2), info (4),
// verbose (8) and trace (16) asynchronous. Nothing installs a logger by
// default, so the messages go nowhere unless a program adds one.
//
//     XMPPLogWarn("%s: delegate doesn't implement %s", XMPP_THIS_FILE, name);
//
// XMPP_THIS_FILE is the base name of the calling source file (XMPPStream for
// .../XMPPStream.cpp), which the library's messages put first.
#pragma once

#include <string>

namespace tov {

inline constexpr int kXMPPLogContext = 5222;
inline constexpr int kXMPPLogLevel = 3;

enum class XMPPLogFlag : int {
    Error = 1,
    Warn = 2,
    Info = 4,
    Verbose = 8,
    Trace = 16,
};

// printf-style; text arguments as const char*.
void xmppLog(XMPPLogFlag flag, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The file name without folders and extension.
std::string xmppFileBaseName(const char* path);

} // namespace tov

#define XMPP_THIS_FILE (::tov::xmppFileBaseName(__FILE__).c_str())

#define XMPPLogError(...) ::tov::xmppLog(::tov::XMPPLogFlag::Error, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define XMPPLogWarn(...) ::tov::xmppLog(::tov::XMPPLogFlag::Warn, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define XMPPLogInfo(...) ::tov::xmppLog(::tov::XMPPLogFlag::Info, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define XMPPLogVerbose(...) ::tov::xmppLog(::tov::XMPPLogFlag::Verbose, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define XMPPLogTrace(...) ::tov::xmppLog(::tov::XMPPLogFlag::Trace, __FILE__, __func__, __LINE__, __VA_ARGS__)
