// The version document "/version.xml" that the client's version check reads:
// a file named by the --version-xml setting, read at each request, or else
// the built-in sample, whose newest release is the one running.
#pragma once

#include "foundation/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tov::devserver {

// The test-mode fault key that replaces the next served document.
inline constexpr std::string_view kVersionFaultKey = "version.xml";

// "{host}" in the document becomes `host` (the address the client called).
fd::ErrorOr<std::string> versionDocument(const std::optional<std::filesystem::path>& file, std::string_view host);

} // namespace tov::devserver
