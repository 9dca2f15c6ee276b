// Keychain items as files named by a digest of their identity.
#include "security/Keychain.h"

#include "security/Digest.h"
#include "security/FileStore.h"

#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <algorithm>
#include <cerrno>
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
                      static_cast<KeychainAccessibility>(level), std::vector<std::uint8_t>(data->begin(), data->end())};
    return item;
}

// Whether an item's file that cannot be read holds no item anyone could
// read (a folder in its place, a file of no permission), unlike an error
// of the moment (descriptors, memory, the disk): add replaces such a place
// and remove clears it.
bool holdsNoItem(const fd::Error& readError)
{
    if (readError.domain() != fd::kPOSIXErrorDomain)
        return false;
    const long code = readError.code();
    return code == EISDIR || code == EACCES || code == EPERM;
}

} // namespace

fd::Error keychainError(KeychainStatus status)
{
    return fd::Error(kKeychainErrorDomain, static_cast<long>(status));
}

fd::Error keychainError(KeychainStatus status, const fd::Error& cause)
{
    return fd::errorWithUnderlying(kKeychainErrorDomain, static_cast<long>(status), cause.localizedDescription(),
                                   cause);
}

Keychain::Keychain() : directory_(fd::configDirectory() / "keychain") {}

std::filesystem::path Keychain::pathFor(const KeychainQuery& identity) const
{
    Digester d(DigestAlgorithm::SHA256);
    for (const std::string* part : {&identity.service, &identity.account, &identity.accessGroup}) {
        d.update(*part);
        d.update(std::string_view("\0", 1));
    }
    return directory_ / (toHex(d.final()) + std::string(kItemSuffix));
}

fd::ErrorOr<Keychain::Found> Keychain::matching(const KeychainQuery& query) const
{
    Found found;
    std::vector<std::filesystem::path> paths;
    // A listing that fails, at its start or midway, tells nothing of what is
    // stored: only a folder that is not there holds no items.
    std::error_code ec;
    std::filesystem::directory_iterator it(directory_, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == kItemSuffix)
            paths.push_back(it->path());
    }
    if (ec && ec.value() != ENOENT) {
        fd::logWarning("keychain: cannot list \"%s\": %s", directory_.c_str(), ec.message().c_str());
        return keychainError(KeychainStatus::IO);
    }
    // Items saved in the background and not yet written count as stored.
    for (auto& pending : fd::pendingFilesIn(directory_)) {
        if (pending.extension() == kItemSuffix)
            paths.push_back(std::move(pending));
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // A file that is no item is the query's own damaged item when its name
    // says so, else some other item's, which the query passes by.
    const auto own = pathFor(query).filename();
    for (const auto& path : paths) {
        auto bytes = detail::readFileIfExists(path);
        if (!bytes) {
            if (path.filename() == own) {
                fd::logWarning("keychain: %s", bytes.error().localizedDescription().c_str());
                if (!holdsNoItem(bytes.error()))
                    return keychainError(KeychainStatus::IO);
                found.unreadable = path;
                continue;
            }
            fd::log("keychain: passed by: %s", bytes.error().localizedDescription().c_str());
            continue;
        }
        if (!*bytes)
            continue; // removed meanwhile
        auto item = parseItem(**bytes);
        if (!item) {
            if (path.filename() == own)
                found.damaged = path;
            continue;
        }
        if (matches(query, *item))
            found.items.push_back({path, std::move(*item)});
    }
    return found;
}

fd::ErrorOr<Keychain::Found> Keychain::lookUp(const KeychainQuery& query) const
{
    auto lock = detail::DirectoryLock::acquire(directory_, detail::LockMode::Shared);
    if (!lock) {
        // Without the folder nothing is stored yet; any other failure tells nothing of what is.
        if (lock.error().domain() == fd::kPOSIXErrorDomain && lock.error().code() == ENOENT)
            return Found{};
        fd::logWarning("keychain: %s", lock.error().localizedDescription().c_str());
        return keychainError(KeychainStatus::IO, lock.error());
    }
    // Held for the reads only: a save off the main thread waits for the
    // saver, which takes the folder's lock itself.
    return matching(query);
}

// Under the folder's lock, so that no other process's save meets it half
// gone, and only while it still holds no item: another process may have
// replaced it meanwhile. A folder goes with what it holds.
fd::ErrorOr<void> Keychain::clearPlace(const std::filesystem::path& path)
{
    auto lock = detail::DirectoryLock::acquire(directory_, detail::LockMode::Exclusive);
    if (!lock) {
        fd::logWarning("keychain: %s", lock.error().localizedDescription().c_str());
        return keychainError(KeychainStatus::IO, lock.error());
    }
    if (auto again = detail::readFileIfExists(path); again || !holdsNoItem(again.error()))
        return again ? fd::ErrorOr<void>() : keychainError(KeychainStatus::IO);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
        fd::logWarning("keychain: cannot clear \"%s\": %s", path.c_str(), ec.message().c_str());
        return keychainError(KeychainStatus::IO);
    }
    fd::flushFileInBackground(path);
    return {};
}

fd::ErrorOr<KeychainItem> Keychain::find(const KeychainQuery& query) const
{
    Found found = TOV_TRY(lookUp(query));
    if (found.unreadable)
        return keychainError(KeychainStatus::IO);
    if (!found.items.empty())
        return std::move(found.items.front().item);
    return keychainError(found.damaged ? KeychainStatus::Decode : KeychainStatus::ItemNotFound);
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
    if (auto made = detail::makeDirectory(directory_, 0700); !made)
        return keychainError(KeychainStatus::IO, made.error());
    const auto path = pathFor({item.service, item.account, item.accessGroup});
    auto current = detail::readFileIfExists(path);
    if (!current) {
        fd::logWarning("keychain: %s", current.error().localizedDescription().c_str());
        if (!holdsNoItem(current.error()))
            return keychainError(KeychainStatus::IO);
        TOV_TRY(clearPlace(path));
        current = std::optional<std::string>();
    }
    if (*current && parseItem(**current))
        return keychainError(KeychainStatus::DuplicateItem);
    // Written only where the saver, under the folder's lock, finds no item
    // (another process may add it first); a damaged file is no item.
    const std::string bytes = record(item);
    fd::FileEdit addition = [bytes](const fd::FileContent& current) -> fd::ErrorOr<fd::FileContent> {
        return current && parseItem(*current) ? current : fd::FileContent(bytes);
    };
    if (!fd::editFile(path, std::move(addition), 0600, detail::exclusiveSaveLock(directory_)))
        return keychainError(KeychainStatus::IO);
    return {};
}

fd::ErrorOr<void> Keychain::update(const KeychainQuery& query, std::span<const std::uint8_t> data)
{
    Found found = TOV_TRY(lookUp(query));
    if (found.unreadable)
        return keychainError(KeychainStatus::IO);
    if (found.items.empty())
        return keychainError(found.damaged ? KeychainStatus::Decode : KeychainStatus::ItemNotFound);
    for (Stored& stored : found.items) {
        stored.item.data.assign(data.begin(), data.end());
        // Written only where the saver, under the folder's lock, still finds
        // the item: another process may have removed it meanwhile.
        const std::string bytes = record(stored.item);
        fd::FileEdit change = [bytes](const fd::FileContent& current) -> fd::ErrorOr<fd::FileContent> {
            return current ? fd::FileContent(bytes) : fd::FileContent();
        };
        if (!fd::editFile(stored.path, std::move(change), 0600, detail::exclusiveSaveLock(directory_)))
            return keychainError(KeychainStatus::IO);
    }
    return {};
}

fd::ErrorOr<void> Keychain::remove(const KeychainQuery& query)
{
    Found found = TOV_TRY(lookUp(query));
    std::vector<std::filesystem::path> paths;
    for (const Stored& stored : found.items)
        paths.push_back(stored.path);
    if (found.damaged)
        paths.push_back(*found.damaged);
    if (found.unreadable)
        TOV_TRY(clearPlace(*found.unreadable));
    else if (paths.empty())
        return keychainError(KeychainStatus::ItemNotFound);
    for (const auto& path : paths) {
        // Through the saver, so that a save of the item still queued cannot bring it back.
        auto removal = [](const fd::FileContent&) -> fd::ErrorOr<fd::FileContent> { return fd::FileContent(); };
        if (!fd::editFile(path, removal, 0600))
            return keychainError(KeychainStatus::IO);
    }
    return {};
}

} // namespace tov::sec
