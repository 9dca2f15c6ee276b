// Feeds arbitrary bytes after a stream header to the stream parser, split
// into chunks by the first two bytes, and checks that every element comes
// detached and owning itself, that its compact text parses back to the same
// text, and that the split parse gives the elements of a one-chunk parse:
// white space alone between two tags aside (see withoutBlankText).
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "xmpp/core/XMPPParser.h"
#include "xmpp/xml/XMLElement.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kHeader = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";

class Collector : public tov::XMPPParserDelegate {
public:
    bool respondsTo(Method) const override { return true; }
    void xmppParserDidReadElement(tov::XMPPParser&, const tov::fd::Ref<tov::XMLElement>& e) override
    {
        if (e->parent() || e->owner()) {
            std::fprintf(stderr, "element not detached\n");
            std::abort();
        }
        std::lock_guard lock(mutex);
        texts.push_back(e->compactXMLString());
    }
    void xmppParserDidFail(tov::XMPPParser&, const tov::fd::Error&) override
    {
        std::lock_guard lock(mutex);
        failed = true;
    }
    std::mutex mutex;
    std::vector<std::string> texts;
    bool failed = false;
};

// The text without runs of white space alone between two tags. In content of
// elements only, both parsers drop them; in mixed content libxml2 judges
// each such run by what follows it, which a parse fed in pieces may not have
// yet, so there they may stay or go.
std::string withoutBlankText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != '>')
            continue;
        const std::size_t end = text.find_first_not_of(" \t\r\n", i + 1);
        if (end != std::string_view::npos && end > i + 1 && text[end] == '<')
            i = end - 1;
    }
    return out;
}

std::vector<std::string> withoutBlankText(std::vector<std::string> texts)
{
    for (std::string& text : texts)
        text = withoutBlankText(text);
    return texts;
}

// Parses the chunks and answers the elements' texts, or nothing after a failure.
std::vector<std::string> parse(const std::vector<std::string_view>& chunks, bool& failed)
{
    static auto delegateQueue = tov::dispatch::Queue::serial("fuzz.delegate");
    auto collector = tov::fd::make<Collector>();
    auto parser = tov::fd::make<tov::XMPPParser>(collector, delegateQueue);
    parser->parserQueue()->sync([&] {
        for (std::string_view c : chunks)
            parser->parseData(c);
    });
    tov::dispatch::drain();
    failed = collector->failed;
    return collector->texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::uint32_t seed = data[0] | (data[1] << 8);
    std::string stream = kHeader + std::string(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::string_view> chunks;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 64, stream.size() - at);
        chunks.push_back(std::string_view(stream).substr(at, n));
        at += n;
    }
    bool splitFailed = false, wholeFailed = false;
    std::vector<std::string> split = parse(chunks, splitFailed);
    std::vector<std::string> whole = parse({stream}, wholeFailed);
    if (!splitFailed && !wholeFailed && withoutBlankText(split) != withoutBlankText(whole)) {
        std::fprintf(stderr, "split parse differs from whole parse\n");
        std::abort();
    }
    for (const std::string& text : split) {
        auto again = tov::XMLElement::initWithXMLString(text);
        if (!again.ok() || withoutBlankText((*again)->compactXMLString()) != withoutBlankText(text)) {
            std::fprintf(stderr, "element text does not parse back: %s\n", text.c_str());
            std::abort();
        }
    }
    return 0;
}
