// Helpers of the record tests: JSON literals and field-by-field comparison.
#pragma once

#include "foundation/JsonSerialization.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Runtime.h"
#include "model/QandelEntityProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tov::testing {

inline fd::Value json(std::string_view text)
{
    auto v = fd::JsonSerialization::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? v.value() : fd::Value();
}

template <class T> fd::Ref<T> parsed(std::string_view text)
{
    auto record = QandelEntityProtocol::build<T>(json(text));
    EXPECT_TRUE(record.ok()) << text << ": " << (record.ok() ? "" : record.error().description());
    return record.ok() ? record.value() : nullptr;
}

template <class T> std::string parseFailure(std::string_view text)
{
    auto record = QandelEntityProtocol::build<T>(json(text));
    if (record.ok())
        return "parsed";
    EXPECT_EQ(record.error().domain(), kRecordErrorDomain);
    return record.error().localizedDescription();
}

// The record archived and restored again; nullptr (and a failure) when either step fails.
template <class T> fd::Ref<T> roundTrip(const fd::Ref<T>& record)
{
    auto bytes = fd::KeyedArchiver::archivedData(fd::Value(fd::Ref<fd::Object>(record)));
    EXPECT_TRUE(bytes.ok());
    if (!bytes.ok())
        return nullptr;
    auto restored = fd::KeyedUnarchiver::unarchive(bytes.value());
    EXPECT_TRUE(restored.ok());
    return restored.ok() ? restored.value().template objectAs<T>() : nullptr;
}

// Where two records differ, as "Class.field", or "" when every declared field
// holds the same value (nested records and lists compared the same way).
std::string firstDifference(const fd::Object& a, const fd::Object& b);

} // namespace tov::testing
