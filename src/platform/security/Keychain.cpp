// Keychain items as files named by a digest of their identity.
#include "security/Keychain.h"

#include "security/Digest.h"
#include "security/FileStore.h"

#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"

#include <algorithm>
#include <optional>

namespace tov::sec {

namespace {

constexpr std::string_view kItemMagic = "tov-keychain-item 1\n";
constexpr std::string_view kItemSuffix = ".item";

bool matches(const KeychainQuery& query, const KeychainItem& item)
{
    return (query.account.empty() || item.account == query.account) &&
           (query.service.empty() || item.service == query.service) &&
           (query.accessGroup.empty() || item.accessGroup == query.accessGroup);
}

std::optional<KeychainItem> parseItem(std::string_view bytes)
{
    detail::RecordReader reader(bytes, kItemMagic);
    auto service = reader.next();
    auto account = reader.next();
    auto group = reader.next();
    auto access = reader.next();
    auto data = reader.next();
    if (!data || !reader.atEnd() || access->size() != 1)
        return std::nullopt;
    const int level = (*access)[0] - '0';
    if (level < 0 || level > static_cast<int>(KeychainAccessibility::AlwaysThisDeviceOnly))
        return std::nullopt;
    KeychainItem item{std::string(*service), std::string(*account), std::string(*group),
                      static_cast<KeychainAccessibility>(level),
                      std::vector<std::uint8_t>(data->begin(), data->end())};
    return item;
}

} // namespace

fd::Error keychainError(KeychainStatus status)
{
    return fd::Error(kKeychainErrorDomain, static_cast<long>(status));
}

Keychain::Keychain() : directory_(fd::configDirectory() / "keychain") {}

std::filesystem::path Keychain::pathFor(const KeychainItem& item) const
{
    Digester d(DigestAlgorithm::SHA256);
    for (const std::string* part : {&item.service, &item.account, &item.accessGroup}) {
        d.update(*part);
        d.update(std::string_view("\0", 1));
    }
    return directory_ / (toHex(d.final()) + std::string(kItemSuffix));
}

fd::ErrorOr<std::vector<Keychain::Stored>> Keychain::matching(const KeychainQuery& query) const
{
    std::vector<Stored> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory_, ec);
    if (ec)
        return found; // no folder yet: no items
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : it) {
        if (entry.path().extension() == kItemSuffix)
            paths.push_back(entry.path());
    }
    // Items saved in the background and not yet written count as stored.
    for (auto& pending : fd::pendingFilesIn(directory_)) {
        if (pending.extension() == kItemSuffix)
            paths.push_back(std::move(pending));
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& path : paths) {
        auto bytes = detail::readFileIfExists(path);
        if (!bytes)
            return keychainError(KeychainStatus::IO);
        if (!*bytes)
            continue; // removed meanwhile
        auto item = parseItem(**bytes);
        if (item && matches(query, *item))
            found.push_back({path, std::move(*item)});
    }
    return found;
}

fd::ErrorOr<KeychainItem> Keychain::find(const KeychainQuery& query) const
{
    std::optional<KeychainItem> first;
    TOV_TRY(withMatching(query, [&](Stored& stored) {
        if (!first)
            first = std::move(stored.item);
        return fd::ErrorOr<void>();
    }));
    return std::move(*first);
}

std::string Keychain::record(const KeychainItem& item)
{
    detail::RecordWriter record(kItemMagic);
    const char level = static_cast<char>('0' + static_cast<int>(item.accessibility));
    record.field(item.service).field(item.account).field(item.accessGroup).field(std::string_view(&level, 1));
    record.field(item.data);
    return detail::recordText(record.bytes());
}

fd::ErrorOr<void> Keychain::add(const KeychainItem& item)
{
    if (!detail::makeDirectory(directory_, 0700))
        return keychainError(KeychainStatus::IO);
    const auto path = pathFor(item);
    if (fd::fileExists(path))
        return keychainError(KeychainStatus::DuplicateItem);
    // Written only where the saver, under the folder's lock, finds no item:
    // another process may add it first.
    const std::string bytes = record(item);
    fd::FileEdit addition = [bytes](const fd::FileContent& current) -> fd::ErrorOr<fd::FileContent> {
        return current ? current : fd::FileContent(bytes);
    };
    if (!fd::editFile(path, std::move(addition), 0600, detail::exclusiveSaveLock(directory_)))
        return keychainError(KeychainStatus::IO);
    return {};
}

template <class Action> fd::ErrorOr<void> Keychain::withMatching(const KeychainQuery& query, Action action) const
{
    std::vector<Stored> found;
    {
        auto lock = detail::DirectoryLock::acquire(directory_, detail::LockMode::Shared);
        if (!lock)
            return keychainError(KeychainStatus::ItemNotFound); // no folder: nothing stored yet
        found = TOV_TRY(matching(query));
    }
    if (found.empty())
        return keychainError(KeychainStatus::ItemNotFound);
    // No lock is held here: a save off the main thread waits for the saver,
    // which takes the folder's lock itself.
    for (auto& stored : found) {
        if (auto ok = action(stored); !ok)
            return ok;
    }
    return {};
}

fd::ErrorOr<void> Keychain::update(const KeychainQuery& query, std::span<const std::uint8_t> data)
{
    return withMatching(query, [&](Stored& stored) -> fd::ErrorOr<void> {
        stored.item.data.assign(data.begin(), data.end());
        // Written only where the saver, under the folder's lock, still finds
        // the item: another process may have removed it meanwhile.
        const std::string bytes = record(stored.item);
        fd::FileEdit change = [bytes](const fd::FileContent& current) -> fd::ErrorOr<fd::FileContent> {
            return current ? fd::FileContent(bytes) : fd::FileContent();
        };
        if (!fd::editFile(stored.path, std::move(change), 0600, detail::exclusiveSaveLock(directory_)))
            return keychainError(KeychainStatus::IO);
        return {};
    });
}

fd::ErrorOr<void> Keychain::remove(const KeychainQuery& query)
{
    return withMatching(query, [](Stored& stored) -> fd::ErrorOr<void> {
        // Through the saver, so that a save of the item still queued cannot bring it back.
        auto removal = [](const fd::FileContent&) -> fd::ErrorOr<fd::FileContent> { return fd::FileContent(); };
        if (!fd::editFile(stored.path, removal, 0600))
            return keychainError(KeychainStatus::IO);
        return {};
    });
}

} // namespace tov::sec
