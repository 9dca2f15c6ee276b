// Where the API server lives.
#include "core/api/ApiHost.h"

#include "core/api/QandelClient.h"
#include "foundation/Settings.h"

namespace tov {

std::string hostOfUrl(std::string_view url)
{
    if (auto scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find_first_of("/?#")));
}

std::string apiHost()
{
    if (fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient())
        return hostOfUrl(client->apiUrl());
    return hostOfUrl(
        fd::Settings::shared().string(QandelClient::kApiUrlSetting, QandelClient::kDefaultApiUrl));
}

} // namespace tov
