// Where-conditions of the mapper's statements.
#include "storage/OrmWhere.h"

#include "storage/OrmUtils.h"
#include "storage/SqlDatabase.h"

namespace tov {

// Turns a condition into SQL text and the values its placeholders bind. appendTo adds nothing for
// an empty condition; otherwise it relies on condition(), which prefers text and hands a
// dictionary to dictionaryToSqlWhere. Text and values grow side by side, so the n-th "?" has to
// match the n-th value.
OrmWhere::OrmWhere(const fd::Value& condition)
{
    if (condition.isText())
        text_ = std::string(condition.text());
    else if (condition.isDictionary())
        dictionary_ = condition;
}

bool OrmWhere::hasText() const
{
    return !OrmUtils::isBlank(text_);
}

std::string OrmWhere::condition(std::vector<fd::Value>& arguments) const
{
    if (hasText()) {
        // Added at the end, so values already bound by an earlier part of the statement keep their
        // positions.
        arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
        return text_;
    }
    if (hasDictionary())
        return dictionaryToSqlWhere(dictionary_, arguments);
    return {};
}

void OrmWhere::appendTo(std::string& sql, std::vector<fd::Value>& arguments) const
{
    if (isEmpty())
        return;
    sql += " where ";
    sql += condition(arguments);
}

std::string OrmWhere::dictionaryToSqlWhere(const fd::Value& dictionary, std::vector<fd::Value>& values)
{
    std::string sql;
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const fd::DictEntry& entry = dictionary.entryAt(i);
        // A column name cannot be bound like a value, so it goes into the SQL through
        // sqlIdentifier.
        std::string column = sqlIdentifier(entry.key.text());
        if (entry.value.isArray()) {
            if (entry.value.empty())
                continue;
            if (!sql.empty())
                sql += " and";
            sql += " " + column + " in(";
            for (std::size_t j = 0; j < entry.value.size(); ++j) {
                // For [2, 3], j = 0 adds "?," and j = 1 adds "?)", which closes the list as
                // "in(?,?)".
                sql += j + 1 < entry.value.size() ? "?," : "?)";
                values.push_back(entry.value[j]);
            }
            continue;
        }
        sql += (sql.empty() ? " " : " and ") + column + "=?";
        values.push_back(entry.value);
    }
    return sql;
}

} // namespace tov
