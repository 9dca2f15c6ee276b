// The reflective model base: objects filled from and turned back into
// dictionaries by their declared property names, archived by name, and equal
// by their object id.
#pragma once

#include "foundation/Coding.h"
#include "foundation/Runtime.h"
#include "foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class ReflectiveModel : public fd::Object, public fd::Coding {
public:
    // Answers whether a property goes into the dictionary.
    using PropertyFilter = std::function<bool(std::string_view name)>;

    // A new instance of `cls` (a class below ReflectiveModel) filled from the
    // dictionary; nullptr when the class cannot make one.
    static fd::Ref<ReflectiveModel> objectFromDictionary(const fd::Class& cls, const fd::Value& dictionary);
    template <class T> static fd::Ref<T> objectFromDictionary(const fd::Value& dictionary)
    {
        return std::static_pointer_cast<T>(objectFromDictionary(T::staticClass(), dictionary));
    }

    // Sets every writable declared property whose name the dictionary holds
    // (nil and the null marker leave it alone), then the object id from
    // "idProperty". Values are assigned with the runtime's conversions.
    void initWithDictionary(const fd::Value& dictionary);

    fd::Value toDictionary() const { return toDictionaryWithProperty(nullptr); }
    // The object id under "idProperty" and every declared property that is
    // not nil; models become dictionaries, lists of models lists of
    // dictionaries, dictionaries without data their JSON text.
    fd::Value toDictionaryWithProperty(const PropertyFilter& filter) const;

    void encodeWithCoder(fd::KeyedArchiver& coder) const override;
    void initWithCoder(fd::KeyedUnarchiver& coder) override;

    // Equal to another model of any class when both ids are set and alike;
    // a model without an id equals nothing, itself included.
    bool isEqual(const fd::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

    std::optional<std::string> objectId() const
    {
        return objectId_ ? std::optional<std::string>(*objectId_) : std::nullopt;
    }
    void setObjectId(std::optional<std::string> objectId)
    {
        objectId_ = objectId ? std::make_unique<const std::string>(std::move(*objectId)) : nullptr;
    }

private:
    // The stored column is text: the empty text stands for no id.
    std::string objectIdText() const { return objectId_ ? *objectId_ : std::string(); }
    void setObjectIdText(std::string text);

    // Apart: few records have an id, and a record held by the thousand (a
    // conversation's messages) pays a pointer for it, not an optional text.
    std::unique_ptr<const std::string> objectId_;

    TOV_OBJECT(ReflectiveModel, fd::Object,
               prop("objectId", &ReflectiveModel::objectIdText, &ReflectiveModel::setObjectIdText))
};

} // namespace tov
