// A 100 MB file and one text value uploaded as multipart/form-data, streamed
// from disk: the form-data request beside libcurl's MIME API with one reused
// handle. nginx reads each body whole (buffered for its proxy) before it
// answers, so a run ends when the last byte has arrived.
#include "../NginxPeer.h"

#include "foundation/FileUtil.h"
#include "http/stream/StreamFormDataRequest.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <random>

using namespace tov;

namespace {

constexpr std::size_t kUpload = 100 << 20;

struct Peer {
    std::string url;
    std::filesystem::path file;
};

Peer& peer()
{
    // Made on the first call and never deleted, so both benchmarks share one server and one file.
    static Peer* made = [] {
        auto* p = new Peer;
        // The first server passes /upload on to the second port, and nginx buffers a request body
        // whole before proxying it. client_max_body_size 0 lifts the size limit, which would
        // otherwise refuse the upload with a 413, and the 128m buffer has room for the body in
        // memory, so it need not go through a temporary file.
        tov::testing::NginxServer& nginx = tov::bench::runNginx(R"(
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:{{PORT0}};
    location /upload {
      client_max_body_size 0;
      client_body_buffer_size 128m;
      proxy_pass http://127.0.0.1:{{PORT1}}/sink;
    }
  }
  server {
    listen 127.0.0.1:{{PORT1}};
    location /sink { client_max_body_size 0; return 200 "ok"; }
  })",
                                                                2);
        p->url = tov::bench::nginxBase(nginx) + "/upload";
        p->file = nginx.directory() / "upload.bin";
        // A fixed seed, so each run uploads the same bytes.
        std::mt19937 random(3);
        std::string bytes(kUpload, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(random());
        (void)fd::writeFileAtomically(p->file, bytes);
        return p;
    }();
    return *made;
}

// Claims the whole reply as handled: returning less would make libcurl fail the transfer, and with
// no callback the "ok" would go to stdout.
std::size_t discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

void BM_StreamFormDataUpload(benchmark::State& state)
{
    const auto& p = peer();
    for (auto _ : state) {
        auto request = StreamFormDataRequest::requestWithURL(p.url);
        request->addPostValue("upload of the week", "title");
        request->addFile(p.file, "file");
        request->setTimeOutSeconds(60);
        request->startSynchronous();
        if (request->error() || request->responseStatusCode() != 200)
            state.SkipWithError("the upload failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUpload));
}

void BM_CurlMimeUpload(benchmark::State& state)
{
    const auto& p = peer();
    // Static, so the handle and its connection survive when the benchmark library calls this
    // function more than once.
    static CURL* curl = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return curl_easy_init();
    }();
    for (auto _ : state) {
        curl_mime* mime = curl_mime_init(curl);
        curl_mimepart* title = curl_mime_addpart(mime);
        curl_mime_name(title, "title");
        curl_mime_data(title, "upload of the week", CURL_ZERO_TERMINATED);
        curl_mimepart* file = curl_mime_addpart(mime);
        curl_mime_name(file, "file");
        curl_mime_filedata(file, p.file.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, p.url.c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            state.SkipWithError("the upload failed");
        // Freed only after the transfer, which reads the parts through the handle. The handle
        // keeps the old pointer until the next pass sets a new form, which it does before
        // performing.
        curl_mime_free(mime);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUpload));
}

} // namespace

// Five uploads, so 524,288,000 bytes of file data.
BENCHMARK(BM_StreamFormDataUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlMimeUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
