// A mapper where-condition: SQL text used unchanged (it may carry further
// clauses), SQL text with "?" placeholders and the values they bind, or a
// dictionary column -> value whose values are bound (an array value becomes
// "column in(?,...)").
#pragma once

#include "foundation/Value.h"

#include <string>
#include <vector>

namespace tov {

class OrmWhere {
public:
    // No condition.
    OrmWhere() = default;
    OrmWhere(const char* text) : text_(text) {}
    OrmWhere(std::string text) : text_(std::move(text)) {}
    // Text with placeholders and their values; values from data belong here.
    OrmWhere(std::string text, std::vector<fd::Value> arguments)
        : text_(std::move(text)), arguments_(std::move(arguments))
    {
    }
    // Text or a dictionary; anything else is no condition.
    OrmWhere(const fd::Value& condition);

    bool hasText() const;
    bool hasDictionary() const { return dictionary_.isDictionary() && !dictionary_.empty(); }
    bool isEmpty() const { return !hasText() && !hasDictionary(); }

    // Appends " where <condition>" to the SQL and the bound values to the arguments.
    void appendTo(std::string& sql, std::vector<fd::Value>& arguments) const;
    // The condition alone (text as given, or the dictionary's parts), its values appended.
    std::string condition(std::vector<fd::Value>& arguments) const;

    // " a=? and b in(?,?)" for {a: 1, b: [2, 3]}, the values in key order.
    static std::string dictionaryToSqlWhere(const fd::Value& dictionary, std::vector<fd::Value>& values);

private:
    std::string text_;
    std::vector<fd::Value> arguments_;
    fd::Value dictionary_;
};

} // namespace tov
