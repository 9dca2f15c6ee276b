// Cache names become file and folder names: only one path component each,
// so that no name reaches outside its folder.
#pragma once

#include <string_view>

namespace tov {

inline bool isSinglePathComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace tov
