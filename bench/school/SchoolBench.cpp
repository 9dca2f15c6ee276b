// A big school on one core. The program's own writers store 10,000
// announcements and 100,000 messages of one conversation; tov-devserver gives
// the signed-in parent 5,002 friends; the real application delegate runs
// headless on a virtual clock that follows the real one, driven through the
// UI driver's taps and drags. After the runs a table gives each figure beside
// its goal:
//   the announcement list, tap to its first frame (the first time and later),
//   and 10,000 stored announcements read again;
//   storing 10,000 announcements in one transaction;
//   the chat screen, tap to the frame that shows the newest 10, and each
//   page of 10 older messages from the moment its load starts to its frame,
//   judged on the 99th percentile (one slow page on a shared machine is
//   noise), with the median and the worst near the newest and the oldest;
//   the contacts tab, tap to the frame that shows the first friends, and the
//   client's CPU time until all 5,002 are held;
//   frames per second while each list is dragged;
//   resident memory near the newest messages and with all 100,000 held, and
//   the heap a message held takes beside what it needs;
//   where a display is there (DISPLAY), the same memory in a window: the
//   same work up to the chat's paging again in a run of this program of its
//   own with the program's window open (TOV_BENCH_WINDOW=1 marks that run).
//
// The program pins itself, and so the devserver it starts, to one core: the
// last one it may run on, or the one TOV_BENCH_CPU names. TOV_BENCH_CHAT_PAGES
// sets how many pages the chat goes back (9,999 by default: all 100,000 held).
#include "BenchProgram.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "dispatch/Shutdown.h"
#include "model/post/PostListResponse.h"
#include "screens/account/AddressBookViewController.h"
#include "screens/chat/PageHeadView.h"
#include "screens/chat/VORTalkViewController.h"
#include "screens/school/AnnouncementListViewController.h"
#include "storage/SqliteHelper.h"
#include "storage/VORDBHelper.h"
#include "uikit/Display.h"
#include "uikit/HeapTrim.h"
#include "uikit/UIApplication.h"
#include "uikit/UITableView.h"
#include "uikit/sdl/SdlWindow.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace tov;
using namespace tov::bench;
using ui::testing::Finder;

constexpr int kAnnouncements = 10000;
constexpr int kMessages = 100000;
constexpr int kAddedFriends = 5000;
constexpr std::size_t kFriends = kAddedFriends + 2; // the demo parent has two of its own
constexpr std::size_t kChatPage = 10;
constexpr int kDefaultChatPages = (kMessages - static_cast<int>(kChatPage)) / static_cast<int>(kChatPage);
// The pages counted as near the newest, and as near the oldest.
constexpr std::size_t kNearPages = 1000;

// The process's resident memory now, in MiB.
double residentMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// The heap's bytes in use now, as the C library's allocator counts them.
std::size_t heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What the C library's allocator takes for a block: a size word beside it,
// rounded to 16 bytes, 32 at the least.
std::size_t allocatorBytes(std::size_t asked)
{
    return std::max<std::size_t>(32, (asked + 8 + 15) & ~std::size_t{15});
}

// What a message held needs of the heap at the least: its record with its
// count, its own texts as long as they are, the count of the parser it was
// bound to, and its places in the chat's list and in the table's row offsets.
double leastBytes(const VORTalkData& message)
{
    std::size_t bytes = allocatorBytes(sizeof(VORTalkData) + 16) + allocatorBytes(24) + sizeof(fd::Ref<VORTalkData>) +
                        sizeof(double);
    // The conversation's addresses and names are one copy for all its messages.
    for (const std::string* text : {&message.content(), &message.time}) {
        // Past what a text holds in place, a block of its own.
        if (text->size() > std::string().capacity())
            bytes += allocatorBytes(text->size() + 1);
    }
    return static_cast<double>(bytes);
}

// MiB in MB, the unit of the goal.
double megabytes(double mebibytes)
{
    return mebibytes * 1.048576;
}

// A loopback port nobody listens on: the chat's connections are refused at once.
int closedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// 5,000 more friends of the demo parent, spread over the initials, as the
// devserver keeps them.
void seedFriends(const std::filesystem::path& db)
{
    sqlite3* handle = nullptr;
    if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK)
        throw std::runtime_error("cannot open the devserver's database");
    sqlite3_busy_timeout(handle, 5000);
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kAddedFriends) +
        ")"
        " INSERT INTO users (id, login_name, password_hash, c_name, e_name, nick_name, relation_name, avatar, email,"
        " mobile_no, ext3, status, type, eid, is_activated, is_delete, created_on, modified_on)"
        " SELECT 100000 + i, 'friend' || i, u.password_hash,"
        " CASE WHEN i % 9 = 0 THEN 'Friend ' || i"
        " ELSE substr('赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜', i % 32 + 1, 1)"
        " || '同学' || i END,"
        " '', '', '', '', '', '', '', 1, 2, u.eid, 1, 0, u.created_on, u.modified_on"
        " FROM n, users u WHERE u.login_name = '" +
        std::string(kParentLogin) +
        "';"
        "INSERT INTO friendships (user_id, friend_user_id, is_family_member, created_on)"
        " SELECT p.id, u.id, 0, '2026-01-01 00:00:00' FROM users p, users u"
        " WHERE p.login_name = '" +
        std::string(kParentLogin) + "' AND u.id > 100000;";
    char* error = nullptr;
    const int status = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(handle);
    if (status != SQLITE_OK)
        throw std::runtime_error("seeding friends: " + message);
}

fd::Ref<PostListResponseList> announcement(int i)
{
    auto r = fd::make<PostListResponseList>();
    r->PostID = fd::Value(1000000 + i);
    r->rowid = fd::Value(1000000 + i);
    r->P_Title = fd::Value("第" + std::to_string(i) + "号通知：下周的活动安排");
    r->P_PostContent = fd::Value("<p>各位家长好，下周三上午九点在操场举行亲子运动会，请准时参加。</p>");
    r->P_Author = fd::Value("王丽华");
    r->U_CName = fd::Value("王丽华");
    r->P_SendDesc = fd::Value("大一班,大二班");
    r->P_FeedBackType = fd::Value(1);
    r->P_Type = fd::Value(1);
    r->P_UserID = fd::Value(1001);
    r->CreateOn = fd::Value("2015-03-01 08:00:00");
    r->DateModified = fd::Value("2015-03-01 08:00:00");
    return r;
}

fd::Ref<VORTalkData> message(int i, const std::string& host)
{
    static const char* texts[] = {"老师好，孩子今天有点咳嗽[难过]",
                                  "好的，我们会多注意的",
                                  "明天的手工课要带什么材料？",
                                  "彩纸和剪刀[微笑]",
                                  "收到，谢谢老师",
                                  "http://www.example.com/notice 这是通知"};
    auto m = fd::make<VORTalkData>();
    m->fromSelf = i % 2 == 0;
    m->loginId = kParentLogin;
    m->friendId = kTeacherLogin;
    m->loginJid = std::string(kParentLogin) + "@" + host;
    m->friendJid = std::string(kTeacherLogin) + "@" + host;
    m->friendName = m->fromSelf ? "张家长" : "王老师";
    m->time = std::to_string(1600000000 + i * 30) + ".000000";
    m->type = VORTalkTypeText;
    m->status = VORTalkStatusSent;
    m->readed = true;
    m->receipts = m->fromSelf ? 1 : 0;
    m->setContent(std::string(texts[i % 6]) + " " + std::to_string(i));
    return m;
}

// Set in the run of this program that main starts in a window.
constexpr const char* kWindowRun = "TOV_BENCH_WINDOW";

bool inWindow()
{
    const char* set = std::getenv(kWindowRun);
    return set && std::string_view(set) == "1";
}

// The program and its servers, made once.
class School : public BenchProgram {
public:
    School()
        : BenchProgram(
              {.devserverArgs = {"--timestamp-window", "604800"}, .chatPort = closedPort(), .seed = seedFriends})
    {}

    ~School() override
    {
        close();
        window.reset();
    }

    // The messages and the conversation the messages tab lists, stored as the chat stores them.
    void storeMessages()
    {
        auto helper = VORDBHelper::shareDBHelper();
        helper->createTableWithModelClass(VORTalkData::staticClass());
        const std::string host = VORTalkTransfersCenter::chatHost();
        helper->executeSQL("begin");
        fd::Ref<VORTalkData> last;
        for (int i = 0; i < kMessages; ++i) {
            last = message(i, host);
            helper->insertToDB(last);
        }
        helper->executeSQL("commit");
        VORTalkGroupData::updateList(VORTalkGroupData::entryForSentMessage(*last, "王老师", ""),
                                     UserSessionManager::GetInstance()->currentUser()->UserID.stringValue());
    }

    void launch()
    {
        if (inWindow()) {
            // At the headless screen's scale, whatever the display's size: the same pixels.
            auto opened = ui::SdlWindow::open({.onPresent = {}, .scale = ui::Display::shared().scale(), .position = {}});
            if (!opened)
                throw std::runtime_error(opened.error().localizedDescription());
            window = std::move(*opened);
        }
        start();
        settle();
    }

    // Frames per second while a finger drags the table from `from` to `to`.
    double dragFps(ui::Point from, ui::Point to)
    {
        constexpr int kSteps = 60;
        const std::uint64_t frames = ui::Display::shared().frameCount();
        const auto start = Clock::now();
        (void)driver.drag(from, to, kSteps);
        const double seconds = millisecondsSince(start) / 1000;
        const auto drawn = static_cast<double>(ui::Display::shared().frameCount() - frames);
        driver.advance(3.0); // the table comes to rest
        return drawn / seconds;
    }

    std::unique_ptr<ui::SdlWindow> window;
};

School& school()
{
    return madeOnce<School>();
}

// The program, launched over its filled stores.
School& launched()
{
    School& s = school();
    if (!s.delegate) {
        s.storeMessages();
        s.launch();
    }
    return s;
}

void BM_StoreAnnouncements(benchmark::State& state)
{
    School& s = school();
    (void)s;
    SqliteHelper::updateAnnouncementTable();
    for (auto _ : state) {
        const auto start = Clock::now();
        SqliteHelper::database()->beginTransaction();
        for (int i = 1; i <= kAnnouncements; ++i) {
            if (!SqliteHelper::insertAnnoucement(*announcement(i))) {
                state.SkipWithError("an announcement was not stored");
                return;
            }
        }
        SqliteHelper::database()->commit();
        const double ms = millisecondsSince(start);
        state.SetIterationTime(ms / 1000);
        figures().push_back(
            {"storing an announcement", "-",
             format("%.0f ms for 10,000 in one transaction (%.1f us each)", ms, ms * 1000 / kAnnouncements),
             std::nullopt});
    }
}
BENCHMARK(BM_StoreAnnouncements)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AnnouncementListOpen(benchmark::State& state)
{
    School& s = launched();
    std::vector<double> opens;
    std::vector<double> settled;
    for (auto _ : state) {
        FrameWatch firstPage(s.window.get(), [&] {
            auto* list = s.top<AnnouncementListViewController>();
            return list && list->fakeData().size() == 10 && !list->mainTableView()->visibleCells().empty();
        });
        s.driver.drain();
        const auto start = Clock::now();
        const bool tapped = s.driver.tap(Finder::text("通知公告")).ok();
        // The refresh's replies stored and the list read again.
        const double quiet = millisecondsSince(start);
        if (!tapped || !s.waitFor([&] { return firstPage.shownAt().has_value(); })) {
            state.SkipWithError("the announcement list did not show its first page");
            return;
        }
        const double ms = millisecondsBetween(start, *firstPage.shownAt());
        state.SetIterationTime(ms / 1000);
        opens.push_back(ms);
        settled.push_back(quiet);
        s.settle();
        (void)s.driver.tap(Finder::label("返回"));
        s.driver.advance(1.0);
    }
    const std::vector<double> later(opens.begin() + 1, opens.end());
    figures().push_back(
        {"announcement list, open to first frame", "< 100 ms",
         format("%.1f ms the first time (%.1f-%.1f ms later)", opens.front(),
                *std::min_element(later.begin(), later.end()), *std::max_element(later.begin(), later.end())) +
             format("; its refresh stored %.1f-%.1f ms after the tap", *std::min_element(settled.begin(), settled.end()),
                    *std::max_element(settled.begin(), settled.end())),
         std::max(opens.front(), *std::max_element(later.begin(), later.end())) < 100});
}
BENCHMARK(BM_AnnouncementListOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

void BM_AnnouncementsReadAgain(benchmark::State& state)
{
    launched();
    std::vector<double> reads;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto rows = SqliteHelper::getAnnouncement(kAnnouncements / 10, 10);
        const double ms = millisecondsSince(start);
        if (!rows || rows->size() != kAnnouncements) {
            state.SkipWithError("10,000 stored announcements were not read");
            return;
        }
        state.SetIterationTime(ms / 1000);
        reads.push_back(ms);
    }
    figures().push_back({"announcement list, re-reading 10,000 stored rows", "-",
                         format("%.0f-%.0f ms", *std::min_element(reads.begin(), reads.end()),
                                *std::max_element(reads.begin(), reads.end())),
                         std::nullopt});
}
BENCHMARK(BM_AnnouncementsReadAgain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

std::vector<double>& scrollRates()
{
    static std::vector<double> rates;
    return rates;
}

void BM_AnnouncementListScroll(benchmark::State& state)
{
    School& s = launched();
    for (auto _ : state) {
        (void)s.driver.tap(Finder::text("通知公告"));
        s.settle();
        const double fps = s.dragFps({160, 500}, {160, 150});
        state.SetIterationTime(1 / fps);
        state.counters["fps"] = fps;
        scrollRates().push_back(fps);
        (void)s.driver.tap(Finder::label("返回"));
        s.driver.advance(1.0);
    }
}
BENCHMARK(BM_AnnouncementListScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

VORTalkViewController* chatScreen()
{
    return launched().top<VORTalkViewController>();
}

void BM_ChatOpen(benchmark::State& state)
{
    School& s = launched();
    for (auto _ : state) {
        FrameWatch frames(s.window.get(), [] {
            VORTalkViewController* chat = chatScreen();
            return chat && chat->chatArray().size() == kChatPage && !chat->chatView().visibleCells().empty();
        });
        s.driver.drain();
        const double cpuBefore = cpuSeconds();
        const auto start = Clock::now();
        const bool tapped = s.driver.tap(Finder::text("王老师")).ok();
        const bool shown = tapped && s.waitFor([&] { return frames.shownAt().has_value(); });
        const double cpu = (cpuSeconds() - cpuBefore) * 1000;
        if (!shown) {
            state.SkipWithError("the chat did not show its newest 10");
            return;
        }
        const double ms = millisecondsBetween(start, *frames.shownAt());
        state.SetIterationTime(ms / 1000);
        figures().push_back({"chat screen, open to the frame that shows the newest 10", "< 100 ms",
                             format("%.1f ms (%.0f ms of CPU)", ms, cpu), ms < 100});
        s.driver.advance(1.0);
    }
}
BENCHMARK(BM_ChatOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int chatPages()
{
    const char* pages = std::getenv("TOV_BENCH_CHAT_PAGES");
    return pages && *pages ? std::atoi(pages) : kDefaultChatPages;
}

// Median, 99th percentile and worst of some pages.
std::string pageFigures(const std::vector<double>& pages)
{
    return format("p50 %.1f ms, p99 %.1f ms, worst %.1f ms", percentile(pages, 0.5), percentile(pages, 0.99),
                  *std::max_element(pages.begin(), pages.end()));
}

constexpr const char* kWindowMemory = "memory, in a window, messages held";

void BM_ChatPageBack(benchmark::State& state)
{
    School& s = launched();
    VORTalkViewController* chat = chatScreen();
    if (!chat) {
        state.SkipWithError("no chat screen");
        return;
    }
    const std::size_t near = std::min(kNearPages, static_cast<std::size_t>(state.max_iterations) / 2);
    std::vector<double> pages;
    double nearNewestMemory = 0;
    std::size_t nearNewestHeap = 0;
    std::size_t nearNewestHeld = 0;
    for (auto _ : state) {
        // Up to the top (a page leaves the messages held where they were,
        // below it), let go short of the header.
        for (int i = 0; i < 20 && chat->chatView().contentOffset().y > 1; ++i) {
            const double by = std::min(chat->chatView().contentOffset().y, 380.0);
            (void)s.driver.drag({160, 100}, {160, 100 + by}, 8);
            s.driver.advance(1.0);
        }
        const std::size_t held = chat->chatArray().size();
        // Pulled down past the header at the top and let go: the load starts 2 s later.
        (void)s.driver.drag({160, 120}, {160, 380}, 4);
        if (!chat->headView().isLoading()) {
            state.SkipWithError("the pull did not start a load");
            return;
        }
        s.driver.advance(1.99);
        const auto start = Clock::now();
        s.driver.advance(0.02);
        const bool paged = s.waitFor([&] { return chat->chatArray().size() > held; });
        const double ms = millisecondsSince(start);
        if (!paged || chat->chatArray().size() != held + kChatPage) {
            state.SkipWithError("no page of 10 older messages");
            return;
        }
        state.SetIterationTime(ms / 1000);
        pages.push_back(ms);
        s.driver.advance(0.5);
        if (pages.size() == near) {
            nearNewestMemory = residentMiB();
            nearNewestHeap = heapInUse();
            nearNewestHeld = chat->chatArray().size();
        }
    }
    if (pages.empty())
        return;
    const double held = static_cast<double>(chat->chatArray().size());
    std::string paging =
        pageFigures(pages) + format(" (%.0f pages, to %.0f held)", static_cast<double>(pages.size()), held);
    std::string memory;
    if (near > 0) {
        const auto nearBy = static_cast<std::ptrdiff_t>(near);
        paging += "; near the newest " + pageFigures({pages.begin(), pages.begin() + nearBy}) + "; near the oldest " +
                  pageFigures({pages.end() - nearBy, pages.end()});
        memory = format("%.0f MB with %.0f held; ", megabytes(nearNewestMemory), static_cast<double>(nearNewestHeld));
    }
    const double p99 = percentile(pages, 0.99);
    figures().push_back({"chat, paging back 10", "p99 < 16 ms", paging, p99 < 16});
    if (near > 0 && held > static_cast<double>(nearNewestHeld)) {
        // Measured after the first pages, past what the first page costs once.
        const double each = (static_cast<double>(heapInUse()) - static_cast<double>(nearNewestHeap)) /
                            (held - static_cast<double>(nearNewestHeld));
        double least = 0;
        for (const fd::Ref<VORTalkData>& message : chat->chatArray())
            least += leastBytes(*message);
        least /= held;
        figures().push_back({"heap a message held", "< what it needs + 48 bytes",
                             format("%.0f bytes (it needs %.0f: its record, its texts, its place in the lists)", each,
                                    least),
                             each < least + 48});
    }
    const double resident = residentMiB();
    figures().push_back({inWindow() ? kWindowMemory : "memory, headless, messages held", "< 140 MB",
                         memory + format("%.1f MB (%.1f MiB) with %.0f held", megabytes(resident), resident, held),
                         megabytes(resident) < 140});
}
BENCHMARK(BM_ChatPageBack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(chatPages());

// Closes the chat with all its messages held, by the back button at the
// bar's left, and drags the list it goes back to meanwhile, a frame after
// another, until the heap trim that the close asks for has run (or three
// drags down and up): the worst frame while the trim ran, beside the worst
// otherwise (a frame that overlaps the trim fails); then the memory at rest,
// once the trim has run.
void closeChat(School& s)
{
    const VORTalkViewController* chat = chatScreen();
    const auto messages = static_cast<double>(chat ? chat->chatArray().size() : 0);
    const double residentHeld = residentMiB();
    const std::uint64_t trimsBefore = ui::heapTrimRecord().done;
    FrameWatch frames(s.window.get(), [] { return false; });
    (void)s.driver.tapAt({25, 42});
    for (int i = 0; i < 3 && ui::heapTrimRecord().done == trimsBefore; ++i) {
        (void)s.driver.drag({160, 450}, {160, 150}, 30);
        (void)s.driver.drag({160, 150}, {160, 450}, 30);
    }
    const ui::HeapTrimRecord trim = ui::heapTrimRecord();
    const bool trimmed = trim.done > trimsBefore;
    double during = 0, otherwise = 0;
    int held = 0;
    const std::vector<Clock::time_point>& at = frames.presented();
    for (std::size_t i = 1; i < at.size(); ++i) {
        const double ms = millisecondsBetween(at[i - 1], at[i]);
        // A frame the trim may hold is one whose time overlaps it.
        if (trimmed && at[i] >= trim.lastStart && at[i - 1] <= trim.lastEnd) {
            during = std::max(during, ms);
            ++held;
        } else {
            otherwise = std::max(otherwise, ms);
        }
    }
    const std::string measured =
        trimmed ? format("worst frame %.1f ms while the trim ran (%.1f ms); %.1f ms otherwise", during,
                         millisecondsBetween(trim.lastStart, trim.lastEnd), otherwise)
                : format("no trim ran while it dragged; worst frame %.1f ms", otherwise);
    figures().push_back({"closing the chat, frames while dragging", "no frame while a trim runs",
                         measured + format(" (%.0f frames, %.0f messages were held)", static_cast<double>(at.size()),
                                           messages),
                         held == 0});
    // At rest, the trim the close asked for has run before the memory is read.
    s.driver.advance(1.0);
    const bool atRest = s.waitFor([&] { return ui::heapTrimRecord().done > trimsBefore; }, std::chrono::seconds(10));
    const ui::HeapTrimRecord last = ui::heapTrimRecord();
    figures().push_back({"memory, headless, the chat closed", "-",
                         format("%.1f MB (%.1f MB with the chat open)", megabytes(residentMiB()),
                                megabytes(residentHeld)) +
                             (!atRest    ? "; no trim ran"
                              : !trimmed ? format("; the trim ran at rest (%.1f ms)",
                                                  millisecondsBetween(last.lastStart, last.lastEnd))
                                         : ""),
                         std::nullopt});
}

void BM_ChatScroll(benchmark::State& state)
{
    School& s = launched();
    for (auto _ : state) {
        // Down through the older messages, then back.
        const double down = s.dragFps({160, 150}, {160, 450});
        const double up = s.dragFps({160, 450}, {160, 150});
        state.SetIterationTime(2 / (down + up));
        state.counters["fps"] = std::min(down, up);
        scrollRates().push_back(std::min(down, up));
        closeChat(s);
    }
}
BENCHMARK(BM_ChatScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ContactsOpen(benchmark::State& state)
{
    School& s = launched();
    for (auto _ : state) {
        AddressBookViewController* contacts = nullptr;
        FrameWatch firstRows(s.window.get(), [&] { return contacts && !contacts->fakeData().empty(); });
        s.driver.drain();
        const double cpuBefore = cpuSeconds();
        const std::map<std::string, double> threadsBefore = cpuByThread();
        const std::uint64_t frames = ui::Display::shared().frameCount();
        const auto start = Clock::now();
        (void)s.driver.tap(Finder::text("通讯录"));
        contacts = s.top<AddressBookViewController>();
        if (!contacts) {
            state.SkipWithError("no contacts tab");
            return;
        }
        const bool shown = s.waitFor([&] { return firstRows.shownAt().has_value(); });
        const double first = shown ? millisecondsBetween(start, *firstRows.shownAt()) : millisecondsSince(start);
        const bool all = shown && s.waitFor([&] { return contacts->fakeData().size() == kFriends; });
        const double whole = millisecondsSince(start);
        const double cpu = cpuSeconds() - cpuBefore;
        const std::string split = cpuSplitSince(threadsBefore);
        if (!all) {
            // The first rows are still a figure: a loaded machine may not fetch all 5,002 within the bound.
            figures().push_back({"contacts, 5,002 friends", "first rows < 100 ms; the whole list held",
                                 format(shown ? "first rows %.1f ms; %.0f of the friends held after %.0f s"
                                              : "no first rows after %.1f ms; %.0f of the friends held after %.0f s",
                                        first, static_cast<double>(contacts->fakeData().size()), whole / 1000),
                                 false});
            state.SkipWithError("the friends did not all arrive");
            return;
        }
        state.SetIterationTime(first / 1000);
        state.counters["whole_list_s"] = whole / 1000;
        state.counters["client_cpu_s"] = cpu;
        state.counters["frames"] = static_cast<double>(ui::Display::shared().frameCount() - frames);
        figures().push_back(
            {"contacts, 5,002 friends", "first rows < 100 ms; client CPU for the whole list < 0.5 s",
             format("first rows %.1f ms; whole list after %.1f s with %.2f s of client CPU", first, whole / 1000, cpu) +
                 (split.empty() ? "" : " (" + split.substr(1)),
             first < 100 && cpu < 0.5});
        s.settle();
    }
}
BENCHMARK(BM_ContactsOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ContactsScroll(benchmark::State& state)
{
    School& s = launched();
    for (auto _ : state) {
        const double fps = s.dragFps({160, 500}, {160, 150});
        state.SetIterationTime(1 / fps);
        state.counters["fps"] = fps;
        scrollRates().push_back(fps);
        const double lowest = *std::min_element(scrollRates().begin(), scrollRates().end());
        const double highest = *std::max_element(scrollRates().begin(), scrollRates().end());
        figures().push_back(
            {"scrolling each list", ">= 60 fps", format("%.0f-%.0f fps", lowest, highest), lowest >= 60});
    }
}
BENCHMARK(BM_ContactsScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

std::string trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
}

// Where a display is there, the same work up to the chat's paging again in
// a run of this program of its own with the window open (on the same core):
// the memory it holds there, the window's surfaces and the window system's
// libraries included, beside the headless figure.
void runInWindow()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // The same work as the headless run up to its memory figure.
    const std::string command = std::string(kWindowRun) + "=1 '" + self +
                                "' '--benchmark_filter=^BM_(StoreAnnouncements|Announcement|Chat(Open|PageBack)/)' 2>&1";
    FILE* child = popen(command.c_str(), "r");
    std::optional<Figure> memory;
    char line[4096];
    while (child && std::fgets(line, sizeof line, child)) {
        const std::string_view row(line);
        if (!row.starts_with(kWindowMemory))
            continue;
        // The child's row of the table: work | goal | measured, judged.
        const std::size_t goal = row.find(" | "), measured = row.find(" | ", goal + 3);
        if (goal == std::string_view::npos || measured == std::string_view::npos)
            continue;
        memory = Figure{trimmed(row.substr(0, goal)), trimmed(row.substr(goal + 3, measured - goal - 3)),
                        trimmed(row.substr(measured + 3, row.find('\n') - measured - 3)), std::nullopt};
    }
    const int status = child ? pclose(child) : -1;
    if (!memory)
        memory = Figure{kWindowMemory, "< 140 MB",
                        std::string("not measured: the run in a window on ") + display + " failed" +
                            format(" (status %.0f)", status),
                        false};
    figures().push_back(*memory);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread is made: they all inherit the core.
    const int cpu = BenchProgram::pinnedCpu();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The headless program and its devserver end before the window's run takes the core.
    onceSlot<School>().reset();
    if (!inWindow())
        runInWindow();
    printFigures(format("A big school on CPU %.0f alone", cpu));
    benchmark::Shutdown();
    dispatch::shutdown();
    return 0;
}
