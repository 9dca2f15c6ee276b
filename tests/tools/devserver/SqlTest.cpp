// SQL text comes from literals only; joined pieces reach the database whole.
#include "devserver/Database.h"
#include "devserver/Sql.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

using namespace tov;
using namespace tov::devserver;

// Nothing built at run time becomes SQL: only literals (at compile time) and their joins.
static_assert(!std::is_constructible_v<Sql, std::string>);
static_assert(!std::is_constructible_v<Sql, std::string_view>);
static_assert(!std::is_constructible_v<Sql, const char*>);
static_assert(Sql("SELECT 1").text() == "SELECT 1");

TEST(Sql, JoinedPiecesRunAsOneStatementAndValuesStayBound)
{
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->exec("CREATE TABLE t (name TEXT)").ok());
    constexpr Sql kTable = " FROM t";
    const std::string hostile = "x'); DROP TABLE t; --";
    ASSERT_TRUE((*db)->run("INSERT INTO t (name) VALUES (?)", hostile).ok());
    const SqlText where = kTable + " WHERE name = ?";
    EXPECT_EQ(where.text(), " FROM t WHERE name = ?");
    auto found = (*db)->integer("SELECT COUNT(*)" + where, hostile);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), 1);
    auto all = (*db)->integer("SELECT COUNT(*)" + kTable);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value(), 1);
}
