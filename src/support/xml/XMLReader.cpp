// The XML-to-dictionary reader over libxml2's SAX2 events: a stack of open
// element frames whose entries become immutable dictionaries as elements end.
#include "support/xml/XMLReader.h"

#include "foundation/Text.h"
#include "foundation/XmlSaxRun.h"

#include <libxml/parserInternals.h>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tov {

namespace {

// Turns libxml2's SAX2 callbacks into nested dictionaries. The static handlers find their State
// through the parser context and drive the reader, which keeps a stack of frames: a start reserves
// a place in the parent and opens a frame, attributes fill it, and an end builds the dictionary
// and puts it in the reserved place. Character data gathers in one buffer shared by all frames and
// is taken by the next element that ends. The first error recorded in State decides the outcome
// once the parse has run.
struct TextHash {
    using is_transparent = void;
    // Together with std::equal_to<>, the transparent hash lets the index be searched by
    // string_view without making a std::string.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

std::string_view view(const xmlChar* s)
{
    // libxml2 passes null for a missing prefix or namespace name, which becomes an empty view
    // here.
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

fd::Error parserError(XMLParserErrorCode code, std::string_view description)
{
    return fd::Error::withDescription(kXMLParserErrorDomain, static_cast<long>(code), description);
}

bool has(XMLReaderOptions set, XMLReaderOptions option)
{
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}

} // namespace

// One name under an element: a single value, or the array of values met under it.
struct XMLReader::Entry {
    // isArray tells which member holds the data: single when false, many when true. The other one
    // is left empty.
    fd::Value key;
    fd::Value single;
    std::vector<fd::Value> many;
    bool isArray = false;
};

// An open element. Frames are reused from one element to the next, so their
// vectors keep their capacity.
struct XMLReader::Frame {
    std::vector<Entry> entries;
    // Built once an element has many names; linear search is faster below that.
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index;
    // Position of this element's entry in the parent's entries. An index stays right when the
    // vectors grow, where a pointer would not.
    std::size_t slotInParent = 0;

    static constexpr std::size_t kLinearLimit = 16;

    void clear()
    {
        entries.clear();
        index.clear();
    }

    std::optional<std::size_t> find(std::string_view name) const
    {
        // The index is filled only from the 17th entry on, so this limit must match the one in
        // append.
        if (entries.size() <= kLinearLimit) {
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].key.text() == name)
                    return i;
            return std::nullopt;
        }
        auto it = index.find(name);
        return it == index.end() ? std::nullopt : std::optional(it->second);
    }

    std::size_t append(std::string_view name, fd::Value value)
    {
        entries.push_back(Entry{fd::Value(name), std::move(value), {}, false});
        std::size_t at = entries.size() - 1;
        // The 17th entry puts all 17 names into the index, and later ones add only themselves.
        // Names are expected to be new here, as set and reserve search first.
        if (entries.size() == kLinearLimit + 1) {
            for (std::size_t i = 0; i < entries.size(); ++i)
                index.emplace(std::string(entries[i].key.text()), i);
        } else if (entries.size() > kLinearLimit + 1) {
            index.emplace(std::string(name), at);
        }
        return at;
    }

    // Stores the value under the name, replacing whatever was there.
    void set(std::string_view name, fd::Value value)
    {
        if (auto at = find(name)) {
            Entry& e = entries[*at];
            e.single = std::move(value);
            e.many.clear();
            e.isArray = false;
            return;
        }
        append(name, std::move(value));
    }

    // Reserves a place for a child element under the name: a new entry, the
    // next item of its array, or an array made of the old value and the new one.
    std::size_t reserve(std::string_view name)
    {
        // For three children named b, the first appends an empty single, the second moves that
        // value into many and adds an empty item, and the third adds one more item.
        auto at = find(name);
        if (!at)
            return append(name, fd::Value());
        Entry& e = entries[*at];
        if (!e.isArray) {
            e.many.clear();
            e.many.push_back(std::move(e.single));
            e.single = fd::Value();
            e.isArray = true;
        }
        e.many.emplace_back();
        // Only the entry's position is returned. The child's own item is the last of many, and it
        // stays last because no sibling can start before this child ends.
        return *at;
    }
};

// libxml2's callbacks. Each receives the parser context, whose _private is the reader.
class XMLReader::Handlers {
public:
    struct State {
        XMLReader* reader;
        bool processNamespaces;
        std::string name; // scratch for qualified names
        std::optional<fd::Error> error;
    };

    // The cast relies on _private holding the State that objectWithData hands to the run.
    static State& state(void* ctx) { return *static_cast<State*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

    static void stop(void* ctx, XMLParserErrorCode code, std::string_view description)
    {
        State& s = state(ctx);
        // Recorded before the parser is stopped, so whatever libxml2 reports afterwards cannot
        // replace the reason.
        if (!s.error)
            s.error = parserError(code, description);
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    }

    static std::string_view qualified(State& s, const xmlChar* prefix, const xmlChar* local)
    {
        // The result may point into the shared scratch string, so it must be used before the next
        // call that writes s.name.
        if (s.processNamespaces || !prefix)
            return view(local);
        s.name.assign(view(prefix));
        s.name += ':';
        s.name += view(local);
        return s.name;
    }

    static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*,
                             int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                             const xmlChar** attributes)
    {
        State& s = state(ctx);
        XMLReader& r = *s.reader;
        // depth_ also counts the root frame. With 255 elements open it is 256 and one more is
        // accepted; with 256 open it is 257 and the next is refused.
        if (r.depth_ > static_cast<std::size_t>(kMaxDepth)) {
            stop(ctx, XMLParserErrorCode::InternalError, "Elements nest deeper than the reader accepts");
            return;
        }
        r.startElement(qualified(s, prefix, localname));
        // Without namespace processing a declaration is an attribute like any other.
        if (!s.processNamespaces) {
            // Declarations come as pairs of prefix and URI. A null prefix is the default namespace
            // and becomes "xmlns", while prefix x becomes "xmlns:x".
            for (int i = 0; i < namespaceCount; ++i) {
                const xmlChar* declared = namespaces[2 * i];
                s.name.assign(declared ? "xmlns:" : "xmlns");
                s.name += view(declared);
                r.addAttribute(s.name, view(namespaces[2 * i + 1]));
            }
        }
        for (int i = 0; i < attributeCount; ++i) {
            // Each attribute takes five pointers: local name, prefix, URI, value start and value
            // end. The value has no terminating zero, so its length comes from the last two.
            const xmlChar** a = attributes + 5 * i;
            std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
            // Without entity substitution libxml2 hands an ampersand over as "&#38;";
            // no other '&' can reach here, as other entities are refused.
            if (value.find('&') == std::string_view::npos) {
                r.addAttribute(qualified(s, a[1], a[0]), value);
                continue;
            }
            std::string decoded = fd::text::replaceOccurrences(value, "&#38;", "&");
            r.addAttribute(qualified(s, a[1], a[0]), decoded);
        }
    }

    static void endElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        XMLReader& r = *state(ctx).reader;
        // The root frame must stay: closing it would leave no parent frame to store the result in.
        if (r.depth_ > 1)
            r.endElement();
    }

    // libxml2 may deliver one run of text in several calls, so the pieces are appended and nothing
    // is trimmed until the element ends.
    static void characters(void* ctx, const xmlChar* ch, int len)
    {
        auto text = std::string_view(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
        state(ctx).reader->appendText(text);
    }

    static void entityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
    {
        stop(ctx, XMLParserErrorCode::Aborted, "Documents that declare entities are not read");
    }

    static void unparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        stop(ctx, XMLParserErrorCode::Aborted, "Documents that declare entities are not read");
    }

    // The first error counts; namespace faults only when namespaces are processed.
    static void error(void* ctx, xmlErrorPtr e)
    {
        State& s = state(ctx);
        if (!s.error)
            s.error = fd::xmlsax::faultFrom(e, s.processNamespaces);
    }

    static void install(xmlSAXHandler& sax)
    {
        sax.startElementNs = startElement;
        sax.endElementNs = endElement;
        sax.characters = characters;
        // White space, CDATA and plain text share one handler, so they join in document order.
        sax.ignorableWhitespace = characters;
        sax.cdataBlock = characters;
        sax.entityDecl = entityDecl;
        sax.unparsedEntityDecl = unparsedEntityDecl;
        sax.serror = error;
    }
};

XMLReader::XMLReader() = default;
XMLReader::~XMLReader() = default;

void XMLReader::startElement(std::string_view name)
{
    // The place is reserved before the stack may grow, and the reference to the new frame is taken
    // only after that, since growth moves the frames.
    std::size_t slot = frames_[depth_ - 1].reserve(name);
    if (frames_.size() == depth_)
        frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.clear();
    frame.slotInParent = slot;
}

void XMLReader::addAttribute(std::string_view name, std::string_view value)
{
    // Goes to the innermost open element, so startElement must have run first. A repeated name
    // replaces the earlier value.
    frames_[depth_ - 1].set(name, fd::Value(value));
}

void XMLReader::endElement()
{
    // Closes the innermost frame. In <a>x<b>y</b>z</a> the buffer holds "xy" when b ends, so b
    // gets "xy" and a gets "z".
    Frame& frame = frames_[depth_ - 1];
    // Tested before trimming: white space alone stores an empty text.
    if (!textInProgress_.empty()) {
        std::string_view trimmed = fd::text::trim(textInProgress_, fd::text::CharacterSet::WhitespaceAndNewlines);
        frame.set(kXMLReaderTextNodeKey, fd::Value(trimmed));
        // trimmed looks into the buffer, so clearing has to wait until the value is stored.
        textInProgress_.clear();
    }
    fd::Value element = build(frame);
    --depth_;
    // After the decrement the top frame is the parent, whose entry was reserved when this element
    // started.
    Entry& slot = frames_[depth_ - 1].entries[frame.slotInParent];
    if (slot.isArray)
        slot.many.back() = std::move(element);
    else
        slot.single = std::move(element);
}

fd::Value XMLReader::build(Frame& frame)
{
    // Moves keys and values out of the frame in the order the names were first met, then empties
    // it for the next element at this depth.
    std::vector<std::pair<fd::Value, fd::Value>> entries;
    entries.reserve(frame.entries.size());
    for (Entry& e : frame.entries)
        entries.emplace_back(std::move(e.key), e.isArray ? fd::Value::array(std::move(e.many)) : std::move(e.single));
    frame.clear();
    return fd::Value::dictionary(std::move(entries));
}

fd::ErrorOr<fd::Value> XMLReader::objectWithData(std::span<const std::uint8_t> data, XMLReaderOptions options)
{
    frames_.clear();
    // The root frame stands for the result dictionary and gives the document element a parent, so
    // depth_ starts at 1.
    frames_.emplace_back();
    depth_ = 1;
    textInProgress_.clear();

    Handlers::State state{this, has(options, XMLReaderOptions::ProcessNamespaces), {}, std::nullopt};
    fd::ErrorOr<bool> wellFormed = fd::xmlsax::run(data, Handlers::install, &state);
    // A failure of the run itself comes first, then the error the handlers recorded. Last comes
    // the general check, where a depth_ other than 1 means that elements were left open.
    if (!wellFormed)
        return wellFormed.error();
    if (state.error)
        return *state.error;
    if (!*wellFormed || depth_ != 1)
        return parserError(XMLParserErrorCode::InternalError, "Not a well-formed XML document");
    return build(frames_[0]);
}

fd::ErrorOr<fd::Value> XMLReader::dictionaryForXMLData(std::span<const std::uint8_t> data, XMLReaderOptions options)
{
    XMLReader reader;
    return reader.objectWithData(data, options);
}

fd::ErrorOr<fd::Value> XMLReader::dictionaryForXMLString(std::string_view string, XMLReaderOptions options)
{
    return dictionaryForXMLData(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(string.data()), string.size()), options);
}

} // namespace tov
