// Credential entries in memory, the permanent ones mirrored to a property list.
#include "network/URLCredentialStorage.h"

#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <algorithm>

namespace tov::net {

// Keeps user names and passwords by protection space in one list in memory, shared by the process.
// Each lookup or change locks the mutex and first makes sure the file has been read; each change
// then rewrites the file with the permanent entries only. A space holds at most one entry for a
// user set through these methods, and setting a default takes the mark from the space's other
// entries.
URLCredentialStorage& URLCredentialStorage::sharedCredentialStorage()
{
    // Never deleted, so no destructor runs at exit and late callers still find it.
    static URLCredentialStorage* storage = new URLCredentialStorage(fd::configDirectory() / "URLCredentials.plist");
    return *storage;
}

URLCredentialStorage::URLCredentialStorage(std::filesystem::path file) : file_(std::move(file)) {}

void URLCredentialStorage::setCredential(const URLCredential& credential, const URLProtectionSpace& space)
{
    if (credential.persistence == URLCredentialPersistence::None)
        return;
    std::lock_guard lock(mutex_);
    loadLocked();
    bool wasDefault = false;
    // Replaces the user's entry rather than adding a second, and carries its default mark over: a
    // new password for the default user leaves that user the default. Replacing a permanent entry
    // with one of another persistence also drops it from the file at the save below.
    std::erase_if(entries_, [&](const Entry& e) {
        bool same = e.space == space && e.credential.user == credential.user;
        wasDefault = wasDefault || (same && e.isDefault);
        return same;
    });
    entries_.push_back({space, credential, wasDefault});
    saveLocked();
}

void URLCredentialStorage::removeCredential(const URLCredential& credential, const URLProtectionSpace& space)
{
    std::lock_guard lock(mutex_);
    loadLocked();
    // Space and user name decide the match; the password passed in is not compared.
    std::erase_if(entries_, [&](const Entry& e) { return e.space == space && e.credential.user == credential.user; });
    saveLocked();
}

std::vector<URLCredential> URLCredentialStorage::credentialsForProtectionSpace(const URLProtectionSpace& space)
{
    std::lock_guard lock(mutex_);
    loadLocked();
    std::vector<URLCredential> out;
    for (const Entry& e : entries_)
        if (e.space == space)
            out.push_back(e.credential);
    return out;
}

void URLCredentialStorage::setDefaultCredential(const URLCredential& credential, const URLProtectionSpace& space)
{
    if (credential.persistence == URLCredentialPersistence::None)
        return;
    std::lock_guard lock(mutex_);
    loadLocked();
    std::erase_if(entries_, [&](const Entry& e) { return e.space == space && e.credential.user == credential.user; });
    // The old mark must go before the new entry is added, because the lookup returns the first
    // marked entry it meets.
    for (Entry& e : entries_)
        if (e.space == space)
            e.isDefault = false;
    entries_.push_back({space, credential, true});
    saveLocked();
}

std::optional<URLCredential> URLCredentialStorage::defaultCredentialForProtectionSpace(const URLProtectionSpace& space)
{
    std::lock_guard lock(mutex_);
    loadLocked();
    for (const Entry& e : entries_)
        if (e.space == space && e.isDefault)
            return e.credential;
    return std::nullopt;
}

std::vector<URLProtectionSpace> URLCredentialStorage::protectionSpaces()
{
    std::lock_guard lock(mutex_);
    loadLocked();
    std::vector<URLProtectionSpace> out;
    // Several users may share a space, so it is listed once, at the place of its first entry.
    for (const Entry& e : entries_)
        if (std::find(out.begin(), out.end(), e.space) == out.end())
            out.push_back(e.space);
    return out;
}

std::optional<fd::Error> URLCredentialStorage::lastSaveError()
{
    std::lock_guard lock(mutex_);
    // Holds the outcome of the last write attempted; a save that had nothing to write leaves it
    // unchanged.
    return saveError_;
}

// The caller must hold mutex_, as for saveLocked().
void URLCredentialStorage::loadLocked()
{
    if (loaded_)
        return;
    // Set before reading, so the file is read once even if that fails, and later changes made to
    // it from outside are not noticed.
    loaded_ = true;
    auto list = fd::PropertyList::readFromFile(file_);
    if (!list || !list->isArray())
        return; // no file yet, or one that is no list: start empty
    for (const fd::Value& item : *list) {
        Entry e;
        e.space.host = std::string(item["host"].text());
        e.space.port = item["port"].intValue();
        e.space.protocol = std::string(item["protocol"].text());
        e.space.realm = std::string(item["realm"].text());
        e.space.authenticationMethod = std::string(item["authenticationMethod"].text());
        e.space.proxyType = std::string(item["proxyType"].text());
        e.credential.user = std::string(item["user"].text());
        e.credential.password = std::string(item["password"].text());
        // The file records no persistence because saveLocked() writes only permanent entries.
        e.credential.persistence = URLCredentialPersistence::Permanent;
        e.isDefault = item["default"].boolValue();
        entries_.push_back(std::move(e));
    }
}

void URLCredentialStorage::saveLocked()
{
    bool anyPermanent = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) {
        return e.credential.persistence == URLCredentialPersistence::Permanent;
    });
    // Without permanent entries no file is created, but an existing one is still rewritten:
    // removing the last permanent credential must leave an empty list there, or it would return at
    // the next start.
    if (!anyPermanent && !fd::fileExists(file_))
        return;
    fd::ArrayBuilder list;
    for (const Entry& e : entries_) {
        if (e.credential.persistence != URLCredentialPersistence::Permanent)
            continue;
        list.add(fd::Value::dictionary({
            {"host", fd::Value(e.space.host)},
            {"port", fd::Value(e.space.port)},
            {"protocol", fd::Value(e.space.protocol)},
            {"realm", fd::Value(e.space.realm)},
            {"authenticationMethod", fd::Value(e.space.authenticationMethod)},
            {"proxyType", fd::Value(e.space.proxyType)},
            {"user", fd::Value(e.credential.user)},
            {"password", fd::Value(e.credential.password)},
            {"default", fd::Value(e.isDefault)},
        }));
    }
    // 0600 is octal: in POSIX terms, reading and writing for the owner alone. A successful write
    // clears the earlier error.
    auto written = fd::PropertyList::writeToFile(file_, list.build(), 0600);
    saveError_ = written ? std::nullopt : std::optional<fd::Error>(written.error());
}

} // namespace tov::net
