// The analytics collection endpoint "/app.gif": one upload is a gzip stream
// of a JSON log ("pr", "ev", "ex") with its header "he". Test mode keeps
// every accepted upload for the tests to read back.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

inline constexpr const char* kAnalyticsPath = "/app.gif";
// The name faults for the endpoint are queued under in test mode.
inline constexpr const char* kAnalyticsFaultName = "app.gif";
// Uploads never inflate beyond this.
inline constexpr std::size_t kMaxAnalyticsUploadBytes = 32 * 1024 * 1024;

// The decoded upload, or why it is refused: not one complete gzip stream,
// too large, not a JSON object, a header without one of its keys, or a
// missing log array.
fd::ErrorOr<fd::Value> readAnalyticsUpload(std::string_view body);

class AnalyticsUploads {
public:
    void add(fd::Value upload);
    // The uploads as a JSON array, oldest first.
    std::string json() const;
    void reset();

private:
    mutable std::mutex mutex_;
    std::vector<fd::Value> uploads_;
};

} // namespace tov::devserver
