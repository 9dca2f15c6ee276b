// Credential storage: session and permanent credentials by protection
// space, defaults, and the 0600 file the next process reads.
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "network/URLCredentialStorage.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;
using net::URLCredential;
using net::URLCredentialPersistence;
using net::URLCredentialStorage;
using net::URLProtectionSpace;

// Checks a URLCredentialStorage on a file in a temporary directory, first with session credentials
// only, then with a permanent one. Credentials are kept per protection space and user, with at
// most one default per space. Session entries live in the store object alone, while permanent ones
// go to the file, which a second store on the same path reads back. Saves run in the background,
// so fd::flushFileSaves has to come before the file is inspected.
TEST(URLCredentialStorage, CredentialsBySpaceWithDefaults)
{
    tov::testing::TempDir dir;
    URLCredentialStorage store(dir.path() / "credentials.plist");
    URLProtectionSpace server{"example.com", 443, "https", "realm", net::kAuthenticationMethodDefault, ""};
    URLProtectionSpace proxy{"proxy.example.com", 3128, "", "", net::kAuthenticationMethodDefault,
                             net::kProtectionSpaceHTTPProxy};
    store.setCredential({"ann", "pw1", URLCredentialPersistence::ForSession}, server);
    store.setCredential({"bob", "pw2", URLCredentialPersistence::ForSession}, server);
    store.setCredential({"ann", "pw3", URLCredentialPersistence::ForSession}, server); // replaces ann's
    store.setCredential({"none", "x", URLCredentialPersistence::None}, server);     // not kept
    // ann and bob: the second ann replaced the first, and None was not kept.
    EXPECT_EQ(store.credentialsForProtectionSpace(server).size(), 2u);
    EXPECT_TRUE(store.credentialsForProtectionSpace(proxy).empty());
    EXPECT_FALSE(store.defaultCredentialForProtectionSpace(server));

    store.setDefaultCredential({"bob", "pw2", URLCredentialPersistence::ForSession}, server);
    EXPECT_EQ(store.defaultCredentialForProtectionSpace(server)->user, "bob");
    // cat was never stored for this space; setting a default adds the credential too, which makes
    // the proxy the second space counted below.
    store.setDefaultCredential({"cat", "pw4", URLCredentialPersistence::ForSession}, proxy);
    EXPECT_EQ(store.defaultCredentialForProtectionSpace(proxy)->password, "pw4");
    EXPECT_EQ(store.defaultCredentialForProtectionSpace(server)->user, "bob");

    // The user alone picks the entry, as the empty password differs from the stored "pw2".
    // Removing it also clears the default that named it.
    store.removeCredential({"bob", "", URLCredentialPersistence::ForSession}, server);
    EXPECT_FALSE(store.defaultCredentialForProtectionSpace(server));
    EXPECT_EQ(store.protectionSpaces().size(), 2u);
    // Only session credentials so far: no file was written.
    EXPECT_FALSE(fd::fileExists(dir.path() / "credentials.plist"));
}

TEST(URLCredentialStorage, PermanentCredentialsSurviveInAPrivateFile)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "credentials.plist";
    URLProtectionSpace space{"api.example.com", 80, "http", "school", net::kAuthenticationMethodDefault, ""};
    {
        URLCredentialStorage store(file);
        store.setDefaultCredential({"teacher", "secret", URLCredentialPersistence::Permanent}, space);
        store.setCredential({"visitor", "session-only", URLCredentialPersistence::ForSession}, space);
        EXPECT_FALSE(store.lastSaveError());
    }
    // Saved on the main thread, the file is written in the background.
    fd::flushFileSaves();
    auto attributes = fd::fileAttributes(file);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->permissions & 0777, 0600);
    URLCredentialStorage next(file);
    auto kept = next.credentialsForProtectionSpace(space);
    // Only teacher is left, because visitor was for the session.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].user, "teacher");
    EXPECT_EQ(kept[0].password, "secret");
    EXPECT_EQ(kept[0].persistence, URLCredentialPersistence::Permanent);
    EXPECT_EQ(next.defaultCredentialForProtectionSpace(space)->user, "teacher");
    next.removeCredential(kept[0], space);
    // Opened without another flush, so the removal must already show to a new store once
    // removeCredential returns.
    URLCredentialStorage after(file);
    EXPECT_TRUE(after.credentialsForProtectionSpace(space).empty());
}
