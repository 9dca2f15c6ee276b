/*
 * Hands out one easy handle, made on the first call and shared by later ones, and write callbacks
 * that report the bytes they took.
 */
#include "CurlEasy.h"

#include <cstdio>
#include <string>

namespace tov::bench {

CURL* curlHandle()
{
    static CURL* handle = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return curl_easy_init();
    }();
    return handle;
}

std::size_t curlToString(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

std::size_t curlToFile(char* data, std::size_t size, std::size_t count, void* out)
{
    // fwrite counts items, so times size gives bytes; a short write makes libcurl fail the
    // transfer.
    return std::fwrite(data, size, count, static_cast<std::FILE*>(out)) * size;
}

} // namespace tov::bench
