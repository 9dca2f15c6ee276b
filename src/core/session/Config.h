// Legacy preferences over the standard user defaults (written to disk after
// every change) and a few in-memory caches of texts. Nothing reaches it.
//
// The saved password is a keychain item (mode 0600), not a defaults entry.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class Config : public fd::Object {
public:
    static fd::Ref<Config> Instance();

    // Replaces the saved user name ("UserName") and password.
    void saveUserNameAndPwd(std::string_view userName, std::string_view pwd);
    std::optional<std::string> getUserName() const;
    std::optional<std::string> getPwd() const;
    // "UID", as decimal text; absent or empty reads 0.
    void saveUID(int uid);
    int getUID() const;
    // "cookie": "1" while isLogin, else "0".
    void saveCookie();
    bool isCookie() const;
    // "isNotice", "isToMyZone": "1" or "0".
    void savePostPubNoticeMe(bool notice);
    bool isPostPubNoticeMe() const;
    void saveIsPostToMyZone(bool toMyZone);
    bool getIsPostToMyZone() const;
    // "PubPostCatalog", as decimal text; absent reads 0.
    void savePubPostCatalog(int catalog);
    int getPubPostCatalog() const;
    // "guid": made and kept on first ask.
    std::string getIOSGuid();
    // "User": any archivable value as a keyed archive.
    fd::ErrorOr<void> saveUser(const fd::Value& user);
    fd::Value getUser() const;

    // Cached texts by id (replies by id and reply id); "" when none is kept.
    void setMsg(int id, std::string text);
    std::string getMsg(int id) const;
    void setComment(int id, std::string text);
    std::string getComment(int id) const;
    void setReply(int id, int replyId, std::string text);
    std::string getReply(int id, int replyId) const;

    // Plain state that nothing reads but saveCookie's isLogin.
    bool isNeedReloadTweets = false;
    bool isLogin = false;
    fd::Ref<fd::Object> viewBeforeLogin;
    std::string viewNameBeforeLogin;
    bool isNetworkRunning = false;
    fd::Value tweetCachePic;
    fd::Value tweet;
    std::string questionTitle;
    std::string questionContent;
    int questionIndex = 0;

private:
    using Texts = std::map<std::string, std::string, std::less<>>;
    static void setText(Texts& texts, std::string key, std::string text);
    static std::string text(const Texts& texts, std::string_view key);

    Texts msgs_;
    Texts comments_;
    Texts replies_;
};

} // namespace tov
