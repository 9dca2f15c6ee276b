// Programming errors the dispatch layer catches (over-resume, a sync call that
// would wait on itself, leaving a group more often than entering it...). The
// layer reports them here and carries on in the documented safe way instead of
// crashing or hanging.
#pragma once

#include <functional>
#include <string_view>

namespace tov::dispatch {

using ProgrammingErrorHandler = std::function<void(std::string_view message)>;

// Replaces the handler; an empty handler restores the default (a line on stderr).
// Returns the previous handler so tests can restore it.
ProgrammingErrorHandler setProgrammingErrorHandler(ProgrammingErrorHandler handler);

void reportProgrammingError(std::string_view message);

} // namespace tov::dispatch
