// Open background tasks by identifier.
#include "device/BackgroundTasks.h"

#include <map>
#include <mutex>
#include <vector>

namespace tov::device {

namespace {

// Keeps a process-wide table from task identifier to expiry handler, guarded by one mutex.
// Beginning a task adds an entry, ending it removes the entry, and a task counts as open exactly
// while its entry exists. Identifiers count up from 1, so 0 stays free for kInvalidBackgroundTask
// and the map's key order is the order begun.
struct TaskTable {
    std::mutex mutex;
    BackgroundTaskIdentifier next = 1;
    std::map<BackgroundTaskIdentifier, std::function<void()>> open;
};

// Never destroyed: a block still running on a worker at exit may end its task.
TaskTable& table()
{
    static TaskTable* tasks = new TaskTable;
    return *tasks;
}

} // namespace

BackgroundTaskIdentifier BackgroundTasks::begin(std::function<void()> expirationHandler)
{
    TaskTable& tasks = table();
    std::lock_guard lock(tasks.mutex);
    BackgroundTaskIdentifier id = tasks.next++;
    tasks.open.emplace(id, std::move(expirationHandler));
    return id;
}

void BackgroundTasks::end(BackgroundTaskIdentifier task)
{
    TaskTable& tasks = table();
    std::lock_guard lock(tasks.mutex);
    tasks.open.erase(task);
}

bool BackgroundTasks::isOpen(BackgroundTaskIdentifier task)
{
    TaskTable& tasks = table();
    std::lock_guard lock(tasks.mutex);
    return tasks.open.contains(task);
}

void BackgroundTasks::expireAll()
{
    // Handlers are copied under the lock and called after it is released, because a handler calls
    // end(), which takes the same non-recursive mutex.
    std::vector<std::function<void()>> handlers;
    {
        TaskTable& tasks = table();
        std::lock_guard lock(tasks.mutex);
        for (auto& [id, handler] : tasks.open)
            if (handler)
                handlers.push_back(handler);
    }
    for (auto& handler : handlers)
        handler();
}

} // namespace tov::device
