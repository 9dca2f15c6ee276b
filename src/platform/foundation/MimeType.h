// The preferred MIME type of a file-name extension, from a fixed table of the
// types the phone knows for documents, pictures, sound, video and archives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov::fd {

// The type for the extension (any case, without the dot); nullopt when the table has none.
std::optional<std::string> mimeTypeForPathExtension(std::string_view extension);

} // namespace tov::fd
