// The parameter bag of an upload that the chat fills: text parameters, and
// file entries (a dictionary with "value", the data or the path of a file,
// "name" and "mimeType").
#pragma once

#include "core/records/ReflectiveModel.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class RequestParam : public ReflectiveModel {
public:
    using Entries = std::map<std::string, fd::Value, std::less<>>;

    const Entries& strParam() const { return strParam_; }
    const Entries& fileParam() const { return fileParam_; }

    // Stores the value unless it is empty or null; an older value then stays.
    void put(std::string_view key, const fd::Value& value);
    // Stores two blanks.
    void putEmptyStringForKey(std::string_view key);
    // Data: an empty name becomes "file.jpg", an empty type "image/jpeg".
    // A path (text): the name and type are kept only when given. Nothing for
    // any other value. The file type is not used.
    void putFile(std::string_view key, const fd::Value& value, std::string_view name, std::string_view mimeType,
                 std::string_view fileType);

    // The text parameter as text, when there is one.
    std::optional<std::string> text(std::string_view key) const;

private:
    Entries strParam_;
    Entries fileParam_;

    TOV_OBJECT(RequestParam, ReflectiveModel)
};

} // namespace tov
