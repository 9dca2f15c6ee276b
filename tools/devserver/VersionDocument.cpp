// The served version document.
#include "devserver/VersionDocument.h"

#include "foundation/FileUtil.h"

namespace tov::devserver {

namespace {

// Takes the text of the given file, or this sample when no file is given, and puts the host in
// place of each mark before returning it.
constexpr std::string_view kSampleDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<quobraflex>\n"
    "  <iphone>\n"
    "    <versionCode>1.0</versionCode>\n"
    "    <downloadUrl>{host}/download/tov</downloadUrl>\n"
    "    <updateLog>当前已是最新版本</updateLog>\n"
    "    <update>false</update>\n"
    "  </iphone>\n"
    "</quobraflex>\n";

constexpr std::string_view kHostMark = "{host}";

} // namespace

fd::ErrorOr<std::string> versionDocument(const std::optional<std::filesystem::path>& file, std::string_view host)
{
    std::string document(kSampleDocument);
    if (file) {
        auto read = TOV_TRY(fd::readFile(*file));
        document = std::move(read);
    }
    // The search resumes behind the inserted host, so a host that itself contained the mark could
    // not make the loop run forever.
    for (auto at = document.find(kHostMark); at != std::string::npos; at = document.find(kHostMark, at + host.size()))
        document.replace(at, kHostMark.size(), host);
    return document;
}

} // namespace tov::devserver
