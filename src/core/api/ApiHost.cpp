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

namespace {

std::string apiUrl()
{
    if (fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient())
        return client->apiUrl();
    return fd::Settings::shared().string(QandelClient::kApiUrlSetting, QandelClient::kDefaultApiUrl);
}

} // namespace

std::string apiHost()
{
    return hostOfUrl(apiUrl());
}

std::string apiOrigin()
{
    const std::string url = apiUrl();
    const std::size_t scheme = url.find("://");
    const std::string prefix = scheme == std::string::npos ? "http://" : url.substr(0, scheme + 3);
    return prefix + hostOfUrl(url);
}

} // namespace tov
