// Pasteboard files: a record of the persistence flag, the change count and
// the entries of its one item (type and bytes pairs).
#include "security/Pasteboard.h"

#include "security/FileStore.h"

#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"

#include <charconv>

namespace tov::sec {

namespace {

constexpr std::string_view kPasteboardMagic = "tov-pasteboard 1\n";
constexpr std::string_view kPasteboardSuffix = ".pasteboard";
constexpr const char* kPasteboardErrorDomain = "PasteboardErrorDomain";

// Board names may hold any character; file names keep only the safe ones.
std::string fileNameFor(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || (c == '.' && i > 0);
        if (safe) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out + std::string(kPasteboardSuffix);
}

fd::Error corrupt(const std::filesystem::path& path)
{
    return fd::Error::withDescription(kPasteboardErrorDomain, 1, "unreadable pasteboard " + path.string());
}

} // namespace

struct Pasteboard::Content {
    Persistence persistence = Persistence::Transient;
    long changeCount = 0;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries; // of the first item

    std::vector<std::uint8_t> encode() const
    {
        detail::RecordWriter record(kPasteboardMagic);
        record.field(persistence == Persistence::Persistent ? "1" : "0").field(std::to_string(changeCount));
        for (const auto& [type, bytes] : entries)
            record.field(type).field(bytes);
        auto span = record.bytes();
        return {span.begin(), span.end()};
    }

    static std::optional<Content> decode(std::string_view bytes)
    {
        detail::RecordReader reader(bytes, kPasteboardMagic);
        auto flag = reader.next();
        auto count = reader.next();
        if (!count)
            return std::nullopt;
        Content content;
        content.persistence = *flag == "1" ? Persistence::Persistent : Persistence::Transient;
        auto [end, ec] = std::from_chars(count->data(), count->data() + count->size(), content.changeCount);
        if (ec != std::errc() || end != count->data() + count->size())
            return std::nullopt;
        while (!reader.atEnd()) {
            auto type = reader.next();
            auto data = reader.next();
            if (!data)
                return std::nullopt;
            content.entries.emplace_back(std::string(*type), std::vector<std::uint8_t>(data->begin(), data->end()));
        }
        return content;
    }
};

std::filesystem::path Pasteboard::directory()
{
    return detail::sharedDataDirectory() / "pasteboards";
}

fd::ErrorOr<std::optional<Pasteboard>> Pasteboard::find(std::string_view name)
{
    const auto dir = directory();
    Pasteboard board(std::string(name), dir / fileNameFor(name));
    if (!fd::fileExists(board.path_))
        return std::optional<Pasteboard>();
    return std::optional<Pasteboard>(std::move(board));
}

fd::ErrorOr<Pasteboard> Pasteboard::create(std::string_view name)
{
    const auto dir = directory();
    if (auto ok = detail::makeDirectory(dir, 0700); !ok)
        return ok.error();
    Pasteboard board(std::string(name), dir / fileNameFor(name));
    if (fd::fileExists(board.path_))
        return board;
    // Made only where the saver, under the folder's lock, finds no board:
    // another process may make it first. No lock is held here: a save off
    // the main thread waits for the saver, which takes the lock itself.
    fd::FileEdit make = [](const fd::FileContent& current) -> fd::ErrorOr<fd::FileContent> {
        return current ? current : fd::FileContent(detail::recordText(Content().encode()));
    };
    if (auto ok = fd::editFile(board.path_, std::move(make), 0600, detail::exclusiveSaveLock(dir)); !ok)
        return ok.error();
    return board;
}

fd::ErrorOr<void> Pasteboard::remove(std::string_view name)
{
    const auto dir = directory();
    if (!fd::directoryExists(dir))
        return {}; // no folder: no board
    // Through the saver, so that a change of the board still queued cannot bring it back.
    return fd::editFile(dir / fileNameFor(name),
                        [](const fd::FileContent&) -> fd::ErrorOr<fd::FileContent> { return fd::FileContent(); }, 0600,
                        detail::exclusiveSaveLock(dir));
}

fd::ErrorOr<Pasteboard::Content> Pasteboard::load() const
{
    auto bytes = TOV_TRY(detail::readFileIfExists(path_));
    if (!bytes)
        return Content(); // removed by another process: reads as empty
    auto content = Content::decode(*bytes);
    if (!content)
        return corrupt(path_);
    return std::move(*content);
}

fd::ErrorOr<Pasteboard::Content> Pasteboard::read() const
{
    // Held to the end of the function.
    auto lock = TOV_TRY(detail::DirectoryLock::acquire(path_.parent_path(), detail::LockMode::Shared));
    return load();
}

template <class Change> fd::ErrorOr<void> Pasteboard::modify(Change change)
{
    const auto dir = path_.parent_path();
    if (auto ok = detail::makeDirectory(dir, 0700); !ok)
        return ok.error();
    // The saver applies the change again, under the folder's lock, to the
    // board as another process may have left it meanwhile.
    fd::FileEdit edit = [change](const fd::FileContent& current) -> fd::ErrorOr<fd::FileContent> {
        Content content; // a missing or damaged board starts empty
        if (current) {
            if (auto decoded = Content::decode(*current))
                content = std::move(*decoded);
        }
        change(content);
        return fd::FileContent(detail::recordText(content.encode()));
    };
    return fd::editFile(path_, std::move(edit), 0600, detail::exclusiveSaveLock(dir));
}

fd::ErrorOr<Persistence> Pasteboard::persistence() const
{
    auto content = TOV_TRY(read());
    return content.persistence;
}

fd::ErrorOr<void> Pasteboard::setPersistence(Persistence persistence)
{
    return modify([persistence](Content& c) { c.persistence = persistence; });
}

fd::ErrorOr<long> Pasteboard::changeCount() const
{
    auto content = TOV_TRY(read());
    return content.changeCount;
}

fd::ErrorOr<std::optional<std::vector<std::uint8_t>>> Pasteboard::data(std::string_view type) const
{
    auto content = TOV_TRY(read());
    for (auto& [entryType, bytes] : content.entries) {
        if (entryType == type)
            return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
    }
    return std::optional<std::vector<std::uint8_t>>();
}

fd::ErrorOr<void> Pasteboard::setData(std::span<const std::uint8_t> bytes, std::string_view type)
{
    return modify([type = std::string(type), bytes = std::vector<std::uint8_t>(bytes.begin(), bytes.end())](
                      Content& c) {
        c.entries.clear();
        c.entries.emplace_back(type, bytes);
        ++c.changeCount;
    });
}

} // namespace tov::sec
