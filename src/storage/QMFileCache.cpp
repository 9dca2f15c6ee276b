// File cache: files under their key's MD5 name, index rows in the shared
// mapper, a memory tier kept in step with the disk.
#include "storage/QMFileCache.h"

#include "storage/FileCacheKey.h"
#include "storage/QMFileCacheData.h"
#include "storage/VORDBHelper.h"

#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"

namespace tov {

namespace {

// Keeps whole files on disk with an index row for each key and, if wanted, a copy in memory. A
// store writes the row first and the file second, and takes the row back when the file fails; a
// read tries memory, then the row, then the file. Rows are reached through mapper() and memory
// look-ups first call cacheFilePath(), which is how a changed database or documents folder is
// noticed. Both take mutex_, which is not recursive, so neither may be called with it held.
std::span<const std::uint8_t> bytesOf(const fd::Value& data)
{
    if (data.isText())
        return {reinterpret_cast<const std::uint8_t*>(data.text().data()), data.text().size()};
    return data.bytes();
}

// Nil-like keys: empty or blank text, "null" and "(null)".
bool isEmptyOrNull(std::string_view key)
{
    std::string_view trimmed = fd::text::trim(key, fd::text::CharacterSet::WhitespaceAndNewlines);
    return trimmed.empty() || trimmed == "null" || trimmed == "(null)";
}

fd::Value whereFileKey(std::string_view key)
{
    // Rows hold the hashed key, so a look-up has to hash the plain key in the same way or it finds
    // nothing.
    return fd::Value::dictionary({{"filekey", fd::Value(FileCacheKey(key))}});
}

// What a memory object counts against the byte bound: its bytes for data and
// text; other objects (decoded images) count by number only.
std::size_t memoryCostOf(const fd::Value& object)
{
    return object.isText() || object.isData() ? bytesOf(object).size() : 0;
}

} // namespace

// Token is a private type, so outside code cannot build a second cache although the constructor is
// public for fd::make.
QMFileCache::QMFileCache(Token)
{
    memoryCache_.setName("QMFileCache");
    memoryCache_.setTotalCostLimit(kMemoryByteLimit);
    memoryCache_.setCountLimit(kMemoryCountLimit);
}

fd::Ref<QMFileCache> QMFileCache::shareCache()
{
    // The language runs this initializer once, even with concurrent first callers. The table rules
    // are registered before the cache exists, so mapper() cannot create the table without them.
    static fd::Ref<QMFileCache> shared = [] {
        QMFileCacheData::registerTableRules();
        return fd::make<QMFileCache>(Token{});
    }();
    return shared;
}

std::filesystem::path QMFileCache::cacheFilePath()
{
    std::filesystem::path folder = fd::documentsDirectory() / "QMFileCache";
    std::lock_guard lock(mutex_);
    if (folder != folder_) {
        // A new documents folder: the memory tier belonged to the old one.
        memoryCache_.removeAllObjects();
        folder_ = folder;
    }
    if (!fd::directoryExists(folder))
        (void)fd::createDirectories(folder);
    return folder;
}

fd::Ref<VORDBHelper> QMFileCache::mapper()
{
    fd::Ref<VORDBHelper> helper = VORDBHelper::shareDBHelper();
    std::lock_guard lock(mutex_);
    // The table is made once for each change of database path, and the lock keeps two callers from
    // doing it together.
    if (indexedDatabase_ != helper->dbPath()) {
        helper->createTableWithModelClass(QMFileCacheData::staticClass());
        indexedDatabase_ = helper->dbPath();
    }
    return helper;
}

fd::Ref<QMFileCacheData> QMFileCache::rowForKey(std::string_view key)
{
    // When no row matches, the null reference passes through the cast, so callers test the result
    // for null.
    return std::dynamic_pointer_cast<QMFileCacheData>(
        mapper()->searchSingle(QMFileCacheData::staticClass(), OrmWhere(whereFileKey(key)), ""));
}

// ---- memory tier ---------------------------------------------------------------------

void QMFileCache::setMemory(std::string_view key, const fd::Value& object)
{
    memoryCache_.setObject(object, FileCacheKey(key), memoryCostOf(object));
}

void QMFileCache::dropMemory(std::string_view key)
{
    memoryCache_.removeObjectForKey(FileCacheKey(key));
}

bool QMFileCache::storeFileToMemory(const fd::Value& object, std::string_view key)
{
    return storeToMemory(object, key, memoryCostOf(object));
}

bool QMFileCache::storeToMemory(const fd::Value& object, std::string_view key, std::size_t cost)
{
    // Nil is refused because a nil answer from the memory tier means "nothing there".
    if (object.isNilOrNull())
        return false;
    // Called for its effect: it empties the memory tier if the documents folder has moved. It must
    // come before the lock below, since it takes mutex_ itself.
    cacheFilePath();
    const std::string memoryKey = FileCacheKey(key);
    // Held so that the look-up and the add are one step for concurrent callers.
    std::lock_guard lock(mutex_);
    // An object already there wins: the new one is not stored, and false tells the caller so.
    if (!memoryCache_.objectForKey(memoryKey).isNil())
        return false;
    memoryCache_.setObject(object, memoryKey, cost);
    return true;
}

bool QMFileCache::storeImageToMemory(const fd::Value& image, std::string_view key, std::size_t cost)
{
    return storeToMemory(image, key, cost);
}

fd::Value QMFileCache::getDataFromMemory(std::string_view key)
{
    // Run first, so that an object from a former documents folder is not answered.
    cacheFilePath();
    return memoryCache_.objectForKey(FileCacheKey(key));
}

fd::Value QMFileCache::getImageFromMemory(std::string_view key)
{
    return getDataFromMemory(key);
}

// ---- storing ----------------------------------------------------------------------------

std::optional<std::string> QMFileCache::storeNew(const fd::Value& data, const std::optional<std::string>& url,
                                                 bool toMemory)
{
    fd::Ref<VORDBHelper> helper = mapper();
    auto row = fd::make<QMFileCacheData>();
    // The id is fetched before anything else because a local key is made from it. An id of 0 or
    // less counts as failure.
    row->cacheId = helper->newIdforTable(QMFileCacheData::staticClass());
    if (row->cacheId <= 0)
        return std::nullopt;
    // With id 7 and no URL the key is "fileCache-7". The caller gets this plain key back, while
    // the row and the file name use its hash.
    std::string key = url ? *url : "fileCache-" + std::to_string(row->cacheId);
    row->filekey = FileCacheKey(key);
    row->cacheFileName = (cacheFilePath() / row->filekey).string();
    // The row goes in before the file. If the write then fails, the row is deleted again, so the
    // index does not keep an entry without a file.
    if (!helper->insertToDB(row))
        return std::nullopt;
    if (!fd::writeFileAtomically(row->cacheFileName, bytesOf(data))) {
        helper->deleteToDB(row);
        return std::nullopt;
    }
    // Memory is filled only after the file is written, so a failed store leaves no copy there.
    if (toMemory)
        setMemory(key, data);
    return key;
}

bool QMFileCache::storeForUrl(const fd::Value& data, std::string_view url, bool toMemory)
{
    if (isEmptyOrNull(url))
        return false;
    fd::Ref<VORDBHelper> helper = mapper();
    if (helper->rowCount(QMFileCacheData::staticClass(), OrmWhere(whereFileKey(url))) == 0)
        return storeNew(data, std::string(url), toMemory).has_value();
    // An existing entry is overwritten at the path held in its row, not at one worked out from the
    // key: after forwardDataFromKey the file still bears its old key's name.
    fd::Ref<QMFileCacheData> row = rowForKey(url);
    if (!row)
        return false;
    if (!fd::writeFileAtomically(row->cacheFileName, bytesOf(data))) {
        // After a failed write the row and the memory copy both go, so the earlier content is not
        // answered as if it were the new.
        helper->deleteToDB(row);
        dropMemory(url);
        return false;
    }
    if (toMemory)
        setMemory(url, data);
    else
        dropMemory(url);
    return true;
}

std::optional<std::string> QMFileCache::storeFile(const fd::Value& data)
{
    return storeNew(data, std::nullopt, true);
}

std::optional<std::string> QMFileCache::storeFileToDisk(const fd::Value& data)
{
    return storeNew(data, std::nullopt, false);
}

bool QMFileCache::storeFile(const fd::Value& data, std::string_view url)
{
    return storeForUrl(data, url, true);
}

bool QMFileCache::storeFileToDisk(const fd::Value& data, std::string_view url)
{
    return storeForUrl(data, url, false);
}

// ---- reading and removing -------------------------------------------------------------------

fd::Value QMFileCache::getDataFromDisk(std::string_view key)
{
    if (isEmptyOrNull(key))
        return {};
    fd::Ref<QMFileCacheData> row = rowForKey(key);
    if (!row)
        return {};
    fd::ErrorOr<std::string> bytes = fd::readFile(row->cacheFileName);
    if (!bytes) {
        // The file is gone: the index heals itself.
        mapper()->deleteToDB(row);
        dropMemory(key);
        return {};
    }
    return fd::Value::data(*bytes);
}

fd::Value QMFileCache::getDataFromCache(std::string_view key)
{
    fd::Value memory = getDataFromMemory(key);
    // The memory object may be a decoded image stored under the same key, so callers must be ready
    // for an image object as well as data.
    return memory.isNil() ? getDataFromDisk(key) : memory;
}

bool QMFileCache::fileCached(std::string_view key)
{
    fd::Ref<QMFileCacheData> row = rowForKey(key);
    if (!row)
        return false;
    // Only the file's existence is checked; nothing is read or decoded here.
    if (fd::fileExists(row->cacheFileName))
        return true;
    mapper()->deleteToDB(row);
    dropMemory(key);
    return false;
}

void QMFileCache::unStoreDataForKey(std::string_view key)
{
    // Done before the row look-up because storeFileToMemory can hold an object for a key that has
    // no row.
    dropMemory(key);
    fd::Ref<QMFileCacheData> row = rowForKey(key);
    if (!row)
        return;
    (void)fd::removeItem(row->cacheFileName);
    mapper()->deleteToDB(row);
}

void QMFileCache::forwardDataFromKey(std::string_view oldKey, std::string_view newKey)
{
    fd::Ref<QMFileCacheData> row = rowForKey(oldKey);
    if (!row)
        return;
    fd::Ref<VORDBHelper> helper = mapper();
    // If the file is gone, no new row is made, but the old one is still removed below.
    if (fd::fileExists(row->cacheFileName)) {
        auto moved = fd::make<QMFileCacheData>();
        moved->cacheId = helper->newIdforTable(QMFileCacheData::staticClass());
        moved->filekey = FileCacheKey(newKey);
        // The file stays where it is; only the index changes, with the new row pointing at the
        // same path.
        moved->cacheFileName = row->cacheFileName;
        helper->insertToDB(moved);
        // An object held under the new key would hide the forwarded file, so it is dropped and the
        // next read goes to the disk.
        dropMemory(newKey);
    }
    helper->deleteToDB(row);
    dropMemory(oldKey);
}

std::optional<std::string> QMFileCache::filePathForKey(std::string_view key)
{
    fd::Ref<QMFileCacheData> row = rowForKey(key);
    if (!row)
        return std::nullopt;
    // The path comes straight from the index; whether the file still exists is not checked.
    return row->cacheFileName;
}

} // namespace tov
