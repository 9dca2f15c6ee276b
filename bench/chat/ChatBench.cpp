// The chat's hot paths beside their plain peers, in one run:
// - link matching (web addresses, telephone and mobile numbers) of a
//   10,000-character mixed text through the regex library, beside a
//   regex-free scanner that finds the same matches on this text;
// - 10,000 message inserts through the mapper (one write each, and all in
//   one transaction), a 10-row page query and the conversation query,
//   beside raw sqlite3 on the same table.
#include "chat/MatchParser.h"
#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "foundation/Text.h"
#include "storage/SqlDatabase.h"
#include "storage/VORDBHelper.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace tov;

// Measures link matching and message storage in pairs, the program's own classes against a plainer
// counterpart fed matching data. mixedText supplies the same string to both link benchmarks, while
// message and rawInsert derive their rows from an index in the same way. The insert benchmarks
// make a fresh BenchHome in each iteration, which points TOV_HOME at a new folder; the query
// benchmarks share the one data set that filled() builds on first use.
std::string mixedText()
{
    static const char* pieces[] = {"你好，今天的作业在这里 ", "[微笑] ", "@王老师 ", "http://www.example.com/a/b?x=1 ",
                                   "电话 13812345678 ", "或 010-12345678 ", "some english words here ", "[再见] "};
    std::string text;
    std::size_t units = 0;
    // Whole pieces are added until the count reaches 10000 UTF-16 units, so the text ends slightly
    // over. One round of the eight pieces is 112 units; 89 rounds give 9968, and four more pieces
    // bring it to 10021.
    for (std::size_t i = 0; units < 10000; ++i) {
        std::string piece = pieces[i % 8];
        text += piece;
        units += fd::text::utf16Length(piece);
    }
    return text;
}

// The bytes of UTF-8 Chinese characters lie outside this range, so the scanner can step over them
// one byte at a time.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Web addresses, telephone numbers (digit runs of 7 to 13 with dashes, those
// the mobile exclusion covers skipped) and mobile numbers: the shapes the
// text holds, with the parser's rules.
std::size_t scanLinks(std::string_view text)
{
    std::size_t found = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 7, "http://") == 0 || text.compare(i, 8, "https://") == 0) {
            // An address runs to the next space or the end of the text, so the digit in "?x=1" is
            // consumed here and never tried as a number.
            while (i < text.size() && text[i] != ' ')
                ++i;
            ++found;
            continue;
        }
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && (isDigit(text[i]) || text[i] == '-'))
            ++i;
        std::string_view run = text.substr(start, i - start);
        const bool mobile = run.size() == 11 && run[0] == '1' && (run[1] == '3' || run[1] == '5' || run[1] == '8');
        // A mobile number counts as a telephone number too, unless it starts with 13, 187, 188 or
        // 189: 13812345678 adds one match, 15012345678 would add two. 010-12345678 is 12
        // characters long and not mobile, so it adds one through the length test.
        const bool excluded = mobile && (run[1] == '3' || run.substr(0, 3) == "187" || run.substr(0, 3) == "188" ||
                                         run.substr(0, 3) == "189");
        if (!excluded && run.size() >= 7 && run.size() <= 13)
            ++found;
        if (mobile)
            ++found;
    }
    // On the text of mixedText each full round adds three matches, and the unfinished last round
    // adds one address: 89 * 3 + 1 = 268.
    return found;
}

void BM_MatchParserLinks(benchmark::State& state)
{
    const std::string text = mixedText();
    // One parser serves all iterations, while the attributed string is built anew inside the loop
    // and so is part of the measured time.
    auto parser = fd::make<MatchParser>();
    std::size_t links = 0;
    for (auto _ : state) {
        gfx::AttributedString attr(text, {});
        parser->matchLink(text, attr, 0, nullptr);
        links = parser->links().size();
        benchmark::DoNotOptimize(links);
    }
    state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(BM_MatchParserLinks)->Unit(benchmark::kMillisecond);

void BM_ScannerLinks(benchmark::State& state)
{
    const std::string text = mixedText();
    std::size_t links = 0;
    for (auto _ : state) {
        links = scanLinks(text);
        benchmark::DoNotOptimize(links);
    }
    // The counter has the same name as in BM_MatchParserLinks, so the two counts can be compared
    // beside the times.
    state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(BM_ScannerLinks)->Unit(benchmark::kMillisecond);

constexpr int kRows = 10000;

// A temporary folder that lives as long as the object. TOV_HOME is process-wide, so the BenchHome
// made last decides where it points.
struct BenchHome {
    BenchHome()
    {
        std::string dir = (std::filesystem::temp_directory_path() / "tov-chat-bench-XXXXXX").string();
        // mkdtemp writes the unique name over the X characters in the string's own buffer, so dir
        // holds the real path only after this call.
        if (!mkdtemp(dir.data()))
            std::abort();
        path = dir;
        setenv("TOV_HOME", dir.c_str(), 1);
    }
    ~BenchHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// Row i belongs to friend i % 50, so 10000 rows give 50 conversations of 200 messages. The times
// run from 1000000 to 1009999, all with the same number of digits, so sorting them as text gives
// the same order as sorting them as numbers.
fd::Ref<VORTalkData> message(int i)
{
    auto m = fd::make<VORTalkData>();
    m->loginId = "me";
    m->friendId = "f" + std::to_string(i % 50);
    m->friendJid = m->friendId + "@localhost";
    m->time = std::to_string(1000000 + i) + ".000000";
    m->setContent("a message of some fifty characters, as chats send");
    m->friendName = "Friend";
    return m;
}

// The table made in the current home, and the rows to insert.
std::vector<fd::Ref<VORTalkData>> freshMessages(VORDBHelper& helper)
{
    helper.createTableWithModelClass(VORTalkData::staticClass());
    // With synchronous off, SQLite does not wait for data to reach the disk. RawTable uses the
    // same setting, which keeps the insert pairs comparable.
    helper.executeSQL("pragma synchronous=off");
    std::vector<fd::Ref<VORTalkData>> rows;
    for (int i = 0; i < kRows; ++i)
        rows.push_back(message(i));
    return rows;
}

void BM_MapperInsertEach(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // The home comes first so that TOV_HOME names the new folder before the helper is asked
        // for. It is also destroyed last, after the rows and the helper reference.
        BenchHome home;
        auto helper = VORDBHelper::shareDBHelper();
        auto rows = freshMessages(*helper);
        state.ResumeTiming();
        for (const auto& row : rows)
            helper->insertToDB(row);
    }
}
BENCHMARK(BM_MapperInsertEach)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MapperInsertBatched(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        BenchHome home;
        auto helper = VORDBHelper::shareDBHelper();
        auto rows = freshMessages(*helper);
        state.ResumeTiming();
        // One transaction replaces a commit per row with a single one. Begin and commit are both
        // inside the timed part, so their cost counts.
        helper->executeSQL("begin");
        for (const auto& row : rows)
            helper->insertToDB(row);
        helper->executeSQL("commit");
    }
}
BENCHMARK(BM_MapperInsertBatched)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same table and rows through sqlite3 alone.
void rawInsert(sqlite3* db, sqlite3_stmt* insert, int i)
{
    std::string friendId = "f" + std::to_string(i % 50);
    std::string jid = friendId + "@localhost";
    std::string time = std::to_string(1000000 + i) + ".000000";
    // Ids run from 1 to 10000 in one pass; a second pass over the same table would collide on the
    // primary key.
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_text(insert, 2, "me", -1, SQLITE_TRANSIENT);
    // SQLITE_TRANSIENT makes SQLite copy the text. The local strings end with this call, while the
    // bindings outlive sqlite3_reset.
    sqlite3_bind_text(insert, 3, friendId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, jid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, "a message of some fifty characters, as chats send", -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    (void)db;
}

// The home member is declared first, so its folder exists before the constructor opens the file
// and is removed only after the destructor has closed it.
struct RawTable {
    RawTable()
    {
        sqlite3_open((home.path / "raw.db").c_str(), &db);
        // Columns left out of the insert take their defaults, so each row is unread, not from the
        // user, and named Friend. The column order matters: BM_RawConversations reads friendId and
        // friendJid by the positions 2 and 3.
        sqlite3_exec(db, "pragma synchronous=off; create table VORTalkData (talkId integer primary key, loginId text,"
                         " friendId text, friendJid text, time text, content text, readed integer default 0,"
                         " fromSelf integer default 0, type integer default 0, friendName text default 'Friend')",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "insert into VORTalkData (talkId, loginId, friendId, friendJid, time, content)"
                           " values (?,?,?,?,?,?)",
                           -1, &insert, nullptr);
    }
    ~RawTable()
    {
        // The statement is finalized first, because sqlite3_close refuses a connection that still
        // has one.
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    BenchHome home;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

void BM_RawInsertEach(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        RawTable table;
        state.ResumeTiming();
        for (int i = 0; i < kRows; ++i)
            rawInsert(table.db, table.insert, i);
    }
}
BENCHMARK(BM_RawInsertEach)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RawInsertBatched(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        RawTable table;
        state.ResumeTiming();
        sqlite3_exec(table.db, "begin", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRows; ++i)
            rawInsert(table.db, table.insert, i);
        sqlite3_exec(table.db, "commit", nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_RawInsertBatched)->Unit(benchmark::kMillisecond)->Iterations(1);

// A filled table of each kind, made once.
struct Filled {
    Filled()
    {
        // The raw member is constructed before this body runs, so TOV_HOME already names its
        // folder when the helper is fetched.
        auto helper = VORDBHelper::shareDBHelper();
        helper->createTableWithModelClass(VORTalkData::staticClass());
        helper->executeSQL("begin");
        for (int i = 0; i < kRows; ++i)
            helper->insertToDB(message(i));
        helper->executeSQL("commit");
        sqlite3_exec(raw.db, "begin", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRows; ++i)
            rawInsert(raw.db, raw.insert, i);
        sqlite3_exec(raw.db, "commit", nullptr, nullptr, nullptr);
    }
    RawTable raw; // its home is the mapper's too
};

Filled& filled()
{
    // The static is built on the first call. Callers make that call before their loops, which
    // keeps the filling out of the measured time.
    static Filled tables;
    return tables;
}

void BM_MapperPage(benchmark::State& state)
{
    filled();
    auto helper = VORDBHelper::shareDBHelper();
    for (auto _ : state) {
        auto rows = helper->search(VORTalkData::staticClass(),
                                   OrmWhere("friendId=? and loginId=?", {fd::Value("f7"), fd::Value("me")}),
                                   "time desc", 20, 10);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_MapperPage)->Unit(benchmark::kMicrosecond);

void BM_RawPage(benchmark::State& state)
{
    sqlite3* db = filled().raw.db;
    sqlite3_stmt* page = nullptr;
    // Friend f7 owns the rows 7, 57 and so on up to 9957. Newest first, skipping 20 puts row 8957
    // at the top, and the ten rows end with 8507.
    sqlite3_prepare_v2(db,
                       "select * from VORTalkData where friendId=? and loginId=? order by time desc limit 10 offset 20",
                       -1, &page, nullptr);
    for (auto _ : state) {
        sqlite3_bind_text(page, 1, "f7", -1, SQLITE_STATIC);
        sqlite3_bind_text(page, 2, "me", -1, SQLITE_STATIC);
        int rows = 0;
        while (sqlite3_step(page) == SQLITE_ROW) {
            // Reading each column as text makes fetching the values part of the measure, not just
            // stepping through the rows.
            for (int c = 0; c < sqlite3_column_count(page); ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(page, c));
            ++rows;
        }
        sqlite3_reset(page);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(page);
}
BENCHMARK(BM_RawPage)->Unit(benchmark::kMicrosecond);

void BM_MapperConversations(benchmark::State& state)
{
    filled();
    for (auto _ : state) {
        auto entries = VORTalkGroupData::groupTalkData("me", 0, -1);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_MapperConversations)->Unit(benchmark::kMillisecond);

void BM_RawConversations(benchmark::State& state)
{
    sqlite3* db = filled().raw.db;
    sqlite3_stmt* newest = nullptr;
    sqlite3_stmt* received = nullptr;
    sqlite3_stmt* unread = nullptr;
    // Ranks the messages of each friendJid newest first and keeps rank 1, giving 50 rows; for f7
    // that is row 9957 with talkId 9958. The time column is text, so the cast compares by value,
    // and talkId decides between equal times.
    sqlite3_prepare_v2(db,
                       "select * from VORTalkData where talkId in (select talkId from (select talkId, row_number()"
                       " over (partition by friendJid order by cast(time as real) desc, talkId desc) as newest"
                       " from VORTalkData where loginId=?1) where newest=1) order by cast(time as real) desc,"
                       " talkId desc",
                       -1, &newest, nullptr);
    sqlite3_prepare_v2(db,
                       "select friendName from VORTalkData where loginId=? and friendJid=? and fromSelf=0"
                       " order by cast(time as real) desc, talkId desc limit 1",
                       -1, &received, nullptr);
    sqlite3_prepare_v2(db, "select count(*) from VORTalkData where friendId=? and loginId=? and readed=0", -1, &unread,
                       nullptr);
    for (auto _ : state) {
        sqlite3_bind_text(newest, 1, "me", -1, SQLITE_STATIC);
        int entries = 0;
        while (sqlite3_step(newest) == SQLITE_ROW) {
            std::string friendId(reinterpret_cast<const char*>(sqlite3_column_text(newest, 2)));
            std::string jid(reinterpret_cast<const char*>(sqlite3_column_text(newest, 3)));
            // Each conversation costs two more lookups, the name on its newest received message
            // and its unread count, here 200. With 50 conversations, one iteration runs 101
            // queries.
            sqlite3_bind_text(received, 1, "me", -1, SQLITE_STATIC);
            sqlite3_bind_text(received, 2, jid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(received);
            // One step suffices, as the query yields at most one row. The reset is needed before
            // the statement can be bound again for the next conversation.
            sqlite3_reset(received);
            sqlite3_bind_text(unread, 1, friendId.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(unread, 2, "me", -1, SQLITE_STATIC);
            sqlite3_step(unread);
            sqlite3_reset(unread);
            ++entries;
        }
        sqlite3_reset(newest);
        benchmark::DoNotOptimize(entries);
    }
    sqlite3_finalize(newest);
    sqlite3_finalize(received);
    sqlite3_finalize(unread);
}
BENCHMARK(BM_RawConversations)->Unit(benchmark::kMillisecond);

} // namespace
