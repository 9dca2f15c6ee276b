// One file of a server call, sent as one multipart part: the entry's key is
// the field name, `name` the file name.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tov {

class QandelAttachment : public fd::Object {
public:
    QandelAttachment(std::string name, std::vector<std::uint8_t> data) : name(std::move(name)), data(std::move(data)) {}

    std::string name;
    std::vector<std::uint8_t> data;
};

} // namespace tov
