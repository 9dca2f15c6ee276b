// The file cache's names: the lower-case hexadecimal MD5 (32 characters) of a
// key's UTF-8 bytes. File name and index key of a cached entry.
#pragma once

#include <string>
#include <string_view>

namespace tov {

std::string FileCacheKey(std::string_view key);

} // namespace tov
