// The push client's log lines: "VIVUD[level]: message" on the platform log,
// written only when the line's level (1 error, 3 information, 4 debug) is at
// most the client's log level, which starts at 3.
#pragma once

#include "foundation/Value.h"

#include <string>

namespace tov {

unsigned long VuLogLevel();
// A test seam: no operation of the client changes the level.
void VuSetLogLevel(unsigned long level);

// printf-style; "%@" texts are passed as const char* of their description.
void VuLog(unsigned long level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The "%@" form of a value with secret members ("p" passwords, "t" tokens,
// "passwd", "password", "token") shown as "***".
std::string VuRedactedDescription(const fd::Value& value);

} // namespace tov
