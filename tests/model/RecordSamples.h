// Replies built from a record class's declared fields, so that a test can
// exercise every field of every class, and the check of a parsed record
// against the JSON it came from.
#pragma once

#include "foundation/Runtime.h"
#include "model/QandelEntityProtocol.h"

#include <set>
#include <string>

namespace tov::testing {

// A JSON object with a value under every key that `cls` declares, its
// superclasses' included: texts (some non-ASCII) and numbers in turn, BOOLs
// as true, 1 or false, nested records as objects, lists as two objects.
// No two scalar values are alike.
fd::Value sampleJson(const fd::Class& cls);

// The sample with one key set to `value`, or removed when `value` is nil.
fd::Value withMember(const fd::Value& json, std::string_view key, const fd::Value& value);

// Where a record built from `json` departs from the record rule, as
// "Class.field (what)", or "" when it does not: a record field holds the JSON
// value (a null emptied unless its level keeps nulls), a BOOL the value's
// truth, a nested record or list what its JSON builds (an absent record one
// whose fields are all empty); a field outside the rule stays empty.
std::string sampleDifference(const QandelEntityProtocol& record, const fd::Value& json);

// The names of the fields that a record of `cls` reads and archives.
std::set<std::string> recordFieldNames(const fd::Class& cls);

} // namespace tov::testing
