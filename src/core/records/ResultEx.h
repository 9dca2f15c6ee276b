// The result record with its conversions: models of a class from the JSON
// text of one object or of a list, and the success test of the result code.
#pragma once

#include "core/records/Result.h"

#include <vector>

namespace tov {

class ResultEx : public Result {
public:
    // A model of `cls` from the JSON of one object; a value that is not text
    // is taken as its JSON text. nullptr for empty or null text, no class,
    // text that does not parse or that holds no object.
    static fd::Ref<ReflectiveModel> getDataObject(const fd::Class* cls, const fd::Value& value);
    // One model per object of the JSON list, in order, leaving out elements
    // that make none; nothing under the same conditions as above.
    static std::optional<std::vector<fd::Ref<ReflectiveModel>>> getDataArray(const fd::Class* cls,
                                                                             const fd::Value& value);

    fd::Ref<ReflectiveModel> getDataObject(const fd::Class* cls) const;
    std::optional<std::vector<fd::Ref<ReflectiveModel>>> getDataArray(const fd::Class* cls) const;
    // The result code is set and not negative.
    bool isSuccess() const;

    TOV_OBJECT(ResultEx, Result)
};

} // namespace tov
