// Decoding and encoding of the three standard JSON benchmark files, side by
// side with simdjson (DOM), RapidJSON (DOM and Writer) and nlohmann::json.
#include "support/json/JXDeserializing.h"
#include "support/json/JXSerializing.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Reads each file once and keeps it for the life of the program. Callers may hold the returned
// reference across later calls, because a std::map doesn't move its elements when others are
// added.
const std::string& file(const std::string& name)
{
    static std::map<std::string, std::string> files;
    auto it = files.find(name);
    if (it != files.end())
        return it->second;
    std::ifstream in(std::string(TOV_SHARED_DIR) + "/bench-data/json/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // Catches a file that can't be opened as well as an empty one, as both leave the stream's text
    // empty. Exiting here avoids timing a parse of nothing.
    if (s.str().empty()) {
        std::fprintf(stderr, "missing benchmark file %s\n", name.c_str());
        std::exit(1);
    }
    return files.emplace(name, s.str()).first->second;
}

// Pattern of the decode runs: the text is loaded before the loop, and each iteration builds a
// complete tree and also frees it where the result owns its memory.
void decodeTov(benchmark::State& state, const char* name)
{
    const std::string& text = file(name);
    for (auto _ : state) {
        auto r = tov::objectFromJSONString(text);
        if (!r.ok())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r);
    }
    // Iterations times file size, from which the library reports bytes per second; this makes
    // files of different length comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void decodeSimdjson(benchmark::State& state, const char* name)
{
    // simdjson reads in blocks past the end of the text and so needs spare bytes after it. The
    // padded copy is made once, outside the timed loop.
    simdjson::padded_string text(file(name));
    // Reused across iterations, so its buffers are allocated early on and then kept. The other
    // decoders here build their tree in new memory each time.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        // get returns an error code, where zero means success. The element only refers to data
        // inside the parser and stops being valid at the next parse.
        if (parser.parse(text).get(doc))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void decodeRapidJson(benchmark::State& state, const char* name)
{
    const std::string& text = file(name);
    for (auto _ : state) {
        // Made anew in each iteration, so allocating and freeing the tree are timed along with the
        // parse.
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        if (doc.HasParseError())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// RapidJSON's exact number conversion, the one comparable to ours.
void decodeRapidJsonFullPrecision(benchmark::State& state, const char* name)
{
    const std::string& text = file(name);
    for (auto _ : state) {
        rapidjson::Document doc;
        // By default RapidJSON takes a faster path that can miss the nearest double by a few units
        // in the last place; this flag makes it round correctly, which costs time mainly on files
        // full of fractions.
        doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        if (doc.HasParseError())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void decodeNlohmann(benchmark::State& state, const char* name)
{
    const std::string& text = file(name);
    for (auto _ : state) {
        // Throws on malformed text, so there is no result to check.
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Encoding starts from each library's own tree of the file.
void encodeTov(benchmark::State& state, const char* name)
{
    // Parsed once before the loop, so only the writing is timed.
    auto doc = tov::objectFromJSONString(file(name));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = tov::JSONString(*doc);
        if (!text.ok())
            state.SkipWithError("encode failed");
        // Counts the bytes written, not those of the source file: the output can differ in length,
        // for instance by the whitespace it drops. Throughput is therefore per byte of output in
        // all the encode runs.
        bytes += text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void encodeRapidJson(benchmark::State& state, const char* name)
{
    rapidjson::Document doc;
    doc.Parse(file(name).c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Both are new in each iteration, so the growth of the buffer is timed, as it is for the
        // libraries that return a new string.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        bytes += buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void encodeSimdjson(benchmark::State& state, const char* name)
{
    simdjson::padded_string text(file(name));
    // Must outlive doc, which points into the parser's memory; no second parse may run on it while
    // doc is in use.
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parser.parse(text);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = simdjson::to_string(doc);
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void encodeNlohmann(benchmark::State& state, const char* name)
{
    auto doc = nlohmann::json::parse(file(name));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Without an indent argument dump writes compact text, as the plain Writer of RapidJSON
        // does.
        std::string out = doc.dump();
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Each file is one argument value (0, 1, 2) named after the file, so that the
// runs of two libraries on the same file pair up in the ratio table.
#define JSON_FILES(fn, label)                                                                                          \
    BENCHMARK_CAPTURE(fn, twitter, "twitter.json")                                                                     \
        ->Name(label)                                                                                                  \
        ->ArgName("twitter")                                                                                           \
        ->Arg(0)                                                                                                       \
        ->Unit(benchmark::kMillisecond);                                                                               \
    BENCHMARK_CAPTURE(fn, citm, "citm_catalog.json")                                                                   \
        ->Name(label)                                                                                                  \
        ->ArgName("citm_catalog")                                                                                      \
        ->Arg(1)                                                                                                       \
        ->Unit(benchmark::kMillisecond);                                                                               \
    BENCHMARK_CAPTURE(fn, canada, "canada.json")->Name(label)->ArgName("canada")->Arg(2)->Unit(benchmark::kMillisecond);

// Each of these lines registers three runs, one per file, under names such as
// "decode/tov/twitter:0". The argument serves only the name: the function gets its file from the
// captured string and doesn't read the number.
JSON_FILES(decodeTov, "decode/tov")
JSON_FILES(decodeSimdjson, "decode/simdjson_dom")
JSON_FILES(decodeRapidJson, "decode/rapidjson_dom")
JSON_FILES(decodeRapidJsonFullPrecision, "decode/rapidjson_dom_full_precision")
JSON_FILES(decodeNlohmann, "decode/nlohmann")
JSON_FILES(encodeTov, "encode/tov")
JSON_FILES(encodeSimdjson, "encode/simdjson_dom")
JSON_FILES(encodeRapidJson, "encode/rapidjson_writer")
JSON_FILES(encodeNlohmann, "encode/nlohmann")

TOV_BENCH_COMPARE("decode/tov", "decode/rapidjson_dom");
// The labels are given without the file part and must match those registered above.
TOV_BENCH_COMPARE("decode/tov", "decode/rapidjson_dom_full_precision");
TOV_BENCH_COMPARE("decode/tov", "decode/simdjson_dom");
// Decoders are set against decoders and encoders against encoders, as the bytes counted differ:
// source text for the former, output for the latter.
TOV_BENCH_COMPARE("encode/tov", "encode/rapidjson_writer");
TOV_BENCH_COMPARE("encode/tov", "encode/simdjson_dom");

} // namespace
