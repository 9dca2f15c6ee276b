// The one mapper the application uses, on the database "Orm" in the documents
// folder's "db" folder, with running ids per stored class kept in the table
// "NewIdData" (one row per class name: the last id handed out).
#pragma once

#include "storage/OrmHelper.h"

#include <mutex>
#include <string>
#include <string_view>

namespace tov {

class VORDBHelper : public OrmHelper {
public:
    // The shared instance. It follows the documents folder: when that folder
    // moves (a new TOV_HOME), the instance moves to the database there.
    static fd::Ref<VORDBHelper> shareDBHelper();
    explicit VORDBHelper(Token token) : OrmHelper(token) {}

    // The next running id for the class (keyed by its name): 1, 2, 3, ...
    // The new value is stored before it is handed out, so no id is ever
    // handed out twice, across crashes included. 0 when it could not be
    // stored, and 0 without taking an id while the mapper builds objects
    // from rows (reading never consumes ids).
    int newIdforTable(const fd::Class& cls);
    int newIdforTable(std::string_view key);
    // `count` running ids at once: the first of them, the rest following it;
    // 0 when none could be drawn, and then `refusal`, when given, says why
    // (the store's own words: a read-only disk is not a spent counter).
    int newIdsforTable(const fd::Class& cls, int count, std::string* refusal = nullptr);

    std::string className() const override { return "VORDBHelper"; }

private:
    // Moves to the database at the path when it is elsewhere, ready for ids.
    // When it is there already, takes no lock that a database block holds.
    void follow(const std::string& path);
    bool readyAt(const std::string& path);
    void prepareCounterTable();
    int newIds(std::string_view key, int count, std::string* refusal = nullptr);

    // The path whose counter table is prepared, empty while none is or while
    // the instance moves. Its lock is never held while SQL runs.
    std::mutex readyMutex_;
    std::string readyPath_;
};

} // namespace tov
