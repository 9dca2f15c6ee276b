// The login session: the logged-in user's record and two flags, saved in the
// user defaults after a login, restored at the first use after a launch and
// cleared at logout.
//
// The saved form is the keyed archive "LoginUser" holding, under
// "Zstc Cxh Qsjgi", a dictionary of the record's non-nil fields by name,
// except the password, which is kept as a keychain item (mode 0600) rather
// than in the defaults file. Beside the fields the archive names its sign-in,
// which a keychain item of its own holds while the sign-in lasts: a sign-out
// deletes that item, which takes no free space, so that a saved session that
// a full disk kept in the defaults file is not restored. A session saved
// by an earlier version names none; it is restored while its password's
// item lasts, which a sign-out deletes as well, and given one. Only a
// definite answer of the keychain drops a session: one that cannot be read
// keeps it. A session that signs in (it has a login name) is restored only
// with its password: one whose password's item is gone or damaged is
// dropped, and the start says so; one whose item cannot be read is kept
// without it, and says so too, as nothing can sign in with it. A defaults
// file that cannot be read (no permission, a failing disk) tells nothing of
// the session: nothing is restored, nothing of it removed (no keychain item
// written or deleted while the file stays unreadable), and the start says
// why. A saved session that is damaged (the defaults file set aside, or the
// session's value in it) is dropped, and the start asks to sign in again.
#pragma once

#include "model/user/UserLoginResponse.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tov {

struct SessionFields;

inline constexpr std::string_view kLoginUserDefaultsKey = "LoginUser";
inline constexpr std::string_view kLoginUserArchiveKey = "Zstc Cxh Qsjgi";
// Where the saved user's password is kept.
inline constexpr std::string_view kLoginUserKeychainService = "tov.session";
inline constexpr std::string_view kLoginUserKeychainAccount = "U_Password";
// The archive key of the saved session's sign-in name, and the keychain
// account (of the service above) that holds the name while it lasts.
inline constexpr std::string_view kLoginUserSignInKey = "SignIn";
inline constexpr std::string_view kLoginUserSignInAccount = "SignIn";

class UserSessionManager : public fd::Object {
public:
    // The session, made and restored on first use. A saved session that
    // cannot be read, or whose sign-in has ended, is dropped: logged out,
    // the key removed. A keychain that cannot be read drops none.
    static fd::Ref<UserSessionManager> GetInstance();
    // Saves the current user: the fields changed since this process last
    // saved or restored the record are queued for the disk as an edit of the
    // record the file holds then (under its lock), so that a second program
    // on the same home, whose copy is older, undoes none of them; a new
    // session's record is saved whole, under a new sign-in whose keychain
    // item is saved first. The password's keychain item is saved when it
    // changed. `saved`, when given, is called on the main thread once these
    // writes are done, with their first failure (also one that kept them
    // from being queued), so that a screen says "done" only then.
    static void SaveInstance(std::function<void(fd::ErrorOr<void>)> saved = {});
    // Logs out: the sign-in's and the password's keychain items deleted and
    // then the saved session removed; once these writes are done, and if the
    // sign-out sticks (the next start would not restore the session: one of
    // the items is gone, as a full disk still allows, or the defaults no
    // longer hold it), an empty user, both flags off, and `done` gets
    // success. Otherwise (a read-only disk, say) the session in memory stays
    // as it was and `done` gets the first failure. `done` is called on the
    // main thread.
    static void CleanInstance(std::function<void(fd::ErrorOr<void>)> done = {});
    // Ends a session that can no longer sign in (the server refused its
    // password): the saved session removed as a sign-out removes it, and the
    // session in memory ended whatever the disk answers, its login name kept
    // for signing in again. `done`, on the main thread, gets the removal's
    // first failure, after which the next start finds the session again.
    static void DropInstance(std::function<void(fd::ErrorOr<void>)> done = {});
    // A second, never restored session object that nothing uses.
    static fd::Ref<UserSessionManager> Instance();
    // Forgets the process's session so that the next GetInstance restores
    // afresh; for tests, as a new launch.
    static void resetForTesting();

    UserSessionManager();

    const fd::Ref<UserLoginResponseObj>& currentUser() const { return currentUser_; }
    // A record set anew brings its own password, and a sign-in.
    void setCurrentUser(fd::Ref<UserLoginResponseObj> user)
    {
        currentUser_ = std::move(user);
        passwordUnreadable_ = false;
        signInAgainName_.clear();
    }
    bool isLoggedIn() const { return isLoggedIn_; }
    void setIsLoggedIn(bool loggedIn) { isLoggedIn_ = loggedIn; }
    bool isAutoLogin() const { return isAutoLogin_; }
    void setIsAutoLogin(bool autoLogin) { isAutoLogin_ = autoLogin; }
    // The restored session's password could not be read from the keychain:
    // the record holds none, and nothing should sign in with it.
    bool passwordUnreadable() const { return passwordUnreadable_; }
    // Whether the start dropped the saved session for want of its password
    // (its item gone or damaged), so that the sign-in must be given again;
    // answered once.
    bool takePasswordLost() { return std::exchange(passwordLost_, false); }
    // Whether the start dropped the saved session as damaged (the defaults
    // file kept aside while the keychain held a sign-in, or the session's
    // value unreadable); answered once.
    bool takeSessionDamaged() { return std::exchange(sessionDamaged_, false); }
    // Why the start could not read the defaults, and so knows nothing of a
    // saved session; answered once.
    std::optional<fd::Error> takeSettingsUnreadable() { return std::exchange(settingsUnreadable_, std::nullopt); }
    // The login name of the session dropped for want of a usable password,
    // for the login form; empty when none was, or once a user is set.
    const std::string& signInAgainName() const { return signInAgainName_; }

private:
    void restore();
    // No user signed in, whatever the disk holds.
    void endInMemory();

    fd::Ref<UserLoginResponseObj> currentUser_;
    // The record as this process last knew it on disk: nothing before a save
    // or a restore, and after a sign-out.
    std::shared_ptr<const SessionFields> saved_;
    // Sign-outs so far: a save answered after one does not count as on disk.
    std::uint64_t signOuts_ = 0;
    bool isLoggedIn_ = false;
    bool isAutoLogin_ = false;
    bool passwordUnreadable_ = false;
    bool passwordLost_ = false;
    bool sessionDamaged_ = false;
    std::optional<fd::Error> settingsUnreadable_;
    std::string signInAgainName_;
};

} // namespace tov
