// The API server's host, as "host" or "host:port": the endpoint of the
// default client, else the "api.url" setting. The version document and the
// upload test address live on it.
#pragma once

#include <string>
#include <string_view>

namespace tov {

std::string apiHost();
// "scheme://host[:port]" of the same server, without a path.
std::string apiOrigin();
// The authority part of an address ("a.b:81" of "http://a.b:81/api.ashx").
std::string hostOfUrl(std::string_view url);

} // namespace tov
