// 100,000 message stanzas of about 300 bytes (a body and a properties child)
// through the stream parser in 4 KB and in random-size chunks, each stanza
// delivered to a delegate queue; side by side with a bare libxml2 SAX2 push
// parse that only counts top-level elements (a lower bound) and with
// libstrophe building each stanza from its text. The last benchmark reports
// the parser's resident memory after 10^6 white-space pings.
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "xmpp/core/XMPPParser.h"
#include "xmpp/xml/XMLElement.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <strophe.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Compares the cost of turning one large in-memory XML stream into stanzas along several paths.
// corpus() builds the stream, chunkSizes() plans how it is cut, and forEachChunk() feeds the
// pieces to the parser under test. For the stream parser, Counter receives the elements and
// signals a semaphore when the expected number has arrived, which is what the benchmark thread
// waits for. The SAX path checks its own count after each pass, and the strophe path takes the
// stanzas one at a time.
constexpr int kStanzas = 100000;
constexpr const char* kHeader = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                                "from='school.example.cn' id='s1' version='1.0' xml:lang='zh'>";

struct Corpus {
    std::vector<std::string> stanzas;
    std::string stream; // header and every stanza
    std::size_t stanzaBytes = 0;
};

// Built on the first call and kept for the life of the process, so views into the stream stay
// valid. The stream element is opened but never closed, as on a live connection.
const Corpus& corpus()
{
    static const Corpus c = [] {
        Corpus c;
        c.stream = kHeader;
        for (int i = 0; i < kStanzas; ++i) {
            std::string s = "<message type='chat' id='msg" + std::to_string(100000 + i) +
                            "' from='teacher.wang@school.example.cn/phone' to='parent_li@school.example.cn'>"
                            "<body>明天上午九点开家长会 &amp; 作业 #" +
                            std::to_string(i) +
                            "</body><properties xmlns='http://www.jivesoftware.com/xmlns/xmpp/properties'>"
                            "<property><name>msgType</name><value type='integer'>1</value></property>"
                            "</properties></message>";
            c.stanzaBytes += s.size();
            c.stream += s;
            c.stanzas.push_back(std::move(s));
        }
        return c;
    }();
    return c;
}

// Plans the cuts before any timing starts. The sizes add up to at least the length of the stream;
// the last one may overshoot.
std::vector<std::size_t> chunkSizes(bool random)
{
    std::vector<std::size_t> sizes;
    std::uint32_t state = 12345;
    std::size_t total = 0;
    while (total < corpus().stream.size()) {
        std::size_t n = 4096;
        if (random) {
            // A linear congruential step in wrapping 32-bit arithmetic from a fixed seed, so every
            // run cuts at the same places. The low 8 bits, which repeat with a short period, are
            // dropped. The first state is 3554416254; shifted it is 13884438, modulo 8192 that is
            // 7190, so the first chunk has 7191 bytes.
            state = state * 1103515245u + 12345u;
            n = 1 + (state >> 8) % 8192;
        }
        sizes.push_back(n);
        total += n;
    }
    return sizes;
}

template <class Feed> void forEachChunk(const std::vector<std::size_t>& sizes, Feed feed)
{
    const std::string& s = corpus().stream;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
        // Trims the last chunk to what is left. A cut can fall inside a tag or a multi-byte
        // character.
        n = std::min(n, s.size() - at);
        feed(std::string_view(s).substr(at, n));
        at += n;
    }
}

class Counter : public tov::XMPPParserDelegate {
public:
    bool respondsTo(Method m) const override
    {
        return m == Method::xmppParserDidReadElement || (m == Method::xmppParserDidParseData && wantsParseData) ||
               m == Method::xmppParserDidFail;
    }
    void xmppParserDidReadElement(tov::XMPPParser&, const tov::fd::Ref<tov::XMLElement>& e) override
    {
        benchmark::DoNotOptimize(e.get());
        if (++elements == target)
            done->signal();
    }
    void xmppParserDidParseData(tov::XMPPParser&) override { ++chunks; }
    // Ends the process, because after a parse error the missing elements would never bring the
    // count to the target and the waiting benchmark would hang.
    void xmppParserDidFail(tov::XMPPParser&, const tov::fd::Error& error) override
    {
        std::fprintf(stderr, "parse failed: %s\n", error.localizedDescription().c_str());
        std::abort();
    }

    int target = kStanzas;
    bool wantsParseData = true;
    std::atomic<int> elements{0};
    std::atomic<long> chunks{0};
    tov::fd::Ref<tov::dispatch::Semaphore> done = tov::dispatch::Semaphore::make(0);
};

// CPU time of every thread of the process, in seconds.
double processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void tovParser(benchmark::State& state, bool random)
{
    std::vector<std::size_t> sizes = chunkSizes(random);
    auto delegateQueue = tov::dispatch::Queue::serial("delegate");
    double cpu = 0;
    for (auto _ : state) {
        double start = processCpu();
        auto counter = tov::fd::make<Counter>();
        auto parser = tov::fd::make<tov::XMPPParser>(counter, delegateQueue);
        forEachChunk(sizes, [&](std::string_view chunk) { parser->parseData(chunk); });
        // The pass ends only when the last stanza has reached the delegate, so delivery is part of
        // the measured time.
        counter->done->wait();
        cpu += processCpu() - start;
    }
    // All threads together (feeding, parsing, delivery), to set against a
    // one-thread parse on a loaded machine.
    state.counters["cpu_ms_all_threads"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kStanzas);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().stream.size()));
}

struct SaxCount {
    int depth = 0;
    int topLevel = 0;
};

void saxStart(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
              const xmlChar**)
{
    // With no user data given at creation, libxml2 passes the parser context itself to the
    // callbacks, and the tally hangs on its _private field.
    auto* c = static_cast<SaxCount*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    // The stream element is depth 1 and a stanza depth 2, so a message is counted, while its body
    // at depth 3 and a property at depth 4 are not.
    if (++c->depth == 2)
        ++c->topLevel;
}

void saxEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    --static_cast<SaxCount*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->depth;
}

void libxml2Sax(benchmark::State& state, bool random)
{
    std::vector<std::size_t> sizes = chunkSizes(random);
    xmlSAXHandler handler;
    // Callbacks left null are skipped, so no tree is built. The magic number makes libxml2 use the
    // namespace-aware SAX2 callbacks set below.
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = saxStart;
    handler.endElementNs = saxEnd;
    for (auto _ : state) {
        SaxCount count;
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
        ctxt->_private = &count;
        forEachChunk(sizes, [&](std::string_view chunk) {
            // The last argument stays 0, meaning more data may follow: the stream element is never
            // closed, so ending the parse would be an error.
            xmlParseChunk(ctxt, chunk.data(), static_cast<int>(chunk.size()), 0);
        });
        xmlFreeParserCtxt(ctxt);
        if (count.topLevel != kStanzas)
            state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * kStanzas);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().stream.size()));
}

void strophe(benchmark::State& state)
{
    xmpp_initialize();
    xmpp_ctx_t* ctx = xmpp_ctx_new(nullptr, nullptr);
    for (auto _ : state) {
        for (const std::string& s : corpus().stanzas) {
            xmpp_stanza_t* stanza = xmpp_stanza_new_from_string(ctx, s.c_str());
            if (!stanza) {
                state.SkipWithError("parse failed");
                break;
            }
            benchmark::DoNotOptimize(stanza);
            xmpp_stanza_release(stanza);
        }
    }
    xmpp_ctx_free(ctx);
    xmpp_shutdown();
    state.SetItemsProcessed(state.iterations() * kStanzas);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().stanzaBytes));
}

// Parsing, tree building and freeing on one thread, with no delivery: the
// parser's own share of the pipeline.
void tovParserInline(benchmark::State& state)
{
    std::vector<std::size_t> sizes = chunkSizes(false);
    for (auto _ : state) {
        auto counter = tov::fd::make<Counter>();
        auto parser = tov::fd::make<tov::XMPPParser>(counter, nullptr);
        parser->parserQueue()->sync(
            [&] { forEachChunk(sizes, [&](std::string_view chunk) { parser->parseData(chunk); }); });
    }
    state.SetItemsProcessed(state.iterations() * kStanzas);
}

// Takes the number after the VmRSS: label; std::stol skips the blanks before it and stops at the
// unit, so "VmRSS:   5120 kB" gives 5120. Returns -1 when there is no such line.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void whitespacePings(benchmark::State& state)
{
    auto delegateQueue = tov::dispatch::Queue::serial("delegate");
    for (auto _ : state) {
        auto counter = tov::fd::make<Counter>();
        counter->target = 1;
        // No per-chunk event: what stays is the parser's own memory.
        counter->wantsParseData = false;
        auto parser = tov::fd::make<tov::XMPPParser>(counter, delegateQueue);
        parser->parseData(std::string_view(kHeader));
        parser->parseData(corpus().stanzas[0]);
        counter->done->wait();
        // Taken after one complete stanza, so that the memory the parser needs to get going is in
        // the baseline.
        long before = residentKiB();
        // Each ping is one read of the socket.
        parser->parserQueue()->sync([&] {
            for (int i = 0; i < 1000000; ++i)
                parser->parseData(std::string_view(" "));
        });
        // The counter stands at 1 by now. Without the reset the next stanza would make it 2, miss
        // the target of 1, and the wait would never end.
        counter->elements = 0;
        parser->parseData(corpus().stanzas[1]);
        counter->done->wait();
        state.counters["rss_before_KiB"] = static_cast<double>(before);
        state.counters["rss_after_KiB"] = static_cast<double>(residentKiB());
        state.counters["rss_growth_KiB"] = static_cast<double>(residentKiB() - before);
    }
}

} // namespace

// Real time is used here because the work happens on queue threads, which the CPU time of the
// benchmark thread would miss; the libxml2 and strophe runs stay on the calling thread.
BENCHMARK_CAPTURE(tovParser, chunks4k, false)->Name("XMPPParser/4KB")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(libxml2Sax, chunks4k, false)->Name("libxml2SAX2count/4KB")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tovParser, random, true)->Name("XMPPParser/random")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(libxml2Sax, random, true)->Name("libxml2SAX2count/random")->Unit(benchmark::kMillisecond);
BENCHMARK(strophe)->Name("libstrophe/stanza_new_from_string")->Unit(benchmark::kMillisecond);
BENCHMARK(tovParserInline)->Name("XMPPParser/inline_no_delivery")->Unit(benchmark::kMillisecond);
// One pass, since each pass overwrites the memory counters.
BENCHMARK(whitespacePings)->Name("XMPPParser/rss_after_1e6_pings")->Unit(benchmark::kMillisecond)->Iterations(1);

