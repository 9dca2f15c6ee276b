// libcurl's side of the HTTP benchmarks: one easy handle reused for the
// whole run (kept connections), and write callbacks into a string or a file.
#pragma once

#include <curl/curl.h>

#include <cstddef>

namespace tov::bench {

CURL* curlHandle();
// CURLOPT_WRITEFUNCTION for a std::string* and for a std::FILE*.
std::size_t curlToString(char* data, std::size_t size, std::size_t count, void* out);
std::size_t curlToFile(char* data, std::size_t size, std::size_t count, void* out);

} // namespace tov::bench
