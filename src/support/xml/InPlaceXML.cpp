// The in-place XML reader: one pass over the copied document, cutting it with
// NUL bytes. Every scan is bounded by the buffer's end, so unterminated
// comments, CDATA sections, tags and quotes end at the end of the document.
#include "support/xml/InPlaceXML.h"

#include "support/xml/InPlaceXML_Compression.h"

#include "foundation/Paths.h"

#include <cstring>
#include <new>

namespace tov {

namespace {

// Turns XML text into a tree of linked records whose strings point into a private copy of that
// text, and answers lookups over the tree. The factory and init functions here lead to decodeData,
// which drops the old tree, copies the bytes and runs Decoder over the copy. Decoder hops from one
// "<" to the next, writes NULs where names, values and texts end, and takes its records from the
// parser's chunks. The static readers and walks only follow the finished links.
constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

// Compares plain bytes, so the locale plays no part and UTF-8 bytes above 0x7F, negative where
// char is signed, do not count as space.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool startsWith(const char* p, const char* end, std::string_view prefix)
{
    return static_cast<std::size_t>(end - p) >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// The first occurrence of needle in [p, end), or nullptr.
char* find(char* p, char* end, std::string_view needle)
{
    if (p >= end)
        return nullptr;
    void* at = memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
    return static_cast<char*>(at);
}

char* findByte(char* p, char* end, char c)
{
    if (p >= end)
        return nullptr;
    return static_cast<char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

void fail(fd::Error* error, long code)
{
    if (error)
        *error = InPlaceXML::errorWithCode(code);
}

std::string_view view(const char* s)
{
    return s ? std::string_view(s) : std::string_view();
}

} // namespace

// Holds the state of one pass: p_ is the next "<" to look at, or null when the pass is over;
// current_ is the innermost element still open, or null when none is; end_ is the extra NUL behind
// the copied text, which may be written but not passed.
class InPlaceXML::Decoder {
public:
    Decoder(InPlaceXML& xml, char* begin, char* end) : xml_(xml), end_(end), p_(findByte(begin, end, '<')) {}

    void run()
    {
        while (p_) {
            if (startsWith(p_, end_, kCommentOpen)) {
                // The search starts behind the opening marker so that its own dashes cannot count
                // as the closing one, as they would in "<!-->". An unclosed comment ends the pass.
                char* close = find(p_ + kCommentOpen.size(), end_, kCommentClose);
                p_ = close ? findByte(close + kCommentClose.size(), end_, '<') : nullptr;
                continue;
            }
            if (startsWith(p_, end_, kCDataOpen)) {
                p_ = findByte(unwrapCData(p_), end_, '<');
                continue;
            }
            char* tagEnd = tag(p_);
            p_ = tagEnd < end_ ? findByte(tagEnd + 1, end_, '<') : nullptr;
        }
    }

private:
    // Joins a CDATA section's content to the text around it: the content
    // moves left over the opening marker, the text up to the next tag over
    // the closing one, and the freed bytes before that tag become spaces.
    // Answers where scanning goes on.
    char* unwrapCData(char* open)
    {
        char* content = open + kCDataOpen.size();
        char* close = find(content, end_, kCDataClose);
        if (!close) {
            // Unterminated: the content runs to the end of the document.
            std::size_t length = static_cast<std::size_t>(end_ - content);
            std::memmove(open, content, length);
            std::memset(open + length, 0, kCDataOpen.size());
            return end_;
        }
        char* after = close + kCDataClose.size();
        char* next = after;
        // Looks for the next "<" that does not open another CDATA section, since a "<" inside a
        // section is only content. Sections passed over here move left with the text and are
        // unwrapped later, when run reaches them.
        for (;;) {
            next = findByte(next, end_, '<');
            if (!next) {
                next = end_;
                break;
            }
            if (!startsWith(next, end_, kCDataOpen))
                break;
            char* otherClose = find(next + kCDataOpen.size(), end_, kCDataClose);
            if (!otherClose) {
                next = end_;
                break;
            }
            next = otherClose + kCDataClose.size();
        }
        // For a section holding "x<y", followed by "z" and an end tag, contentLength is 3: "x<y"
        // moves to open, "z" follows it, and the 12 bytes freed before the end tag become spaces,
        // which closeCurrent trims. Scanning goes on at "z", so the "<" in "x<y" is not read as a
        // tag.
        std::size_t contentLength = static_cast<std::size_t>(close - content);
        std::memmove(open, content, contentLength);
        std::memmove(open + contentLength, after, static_cast<std::size_t>(next - after));
        std::size_t freed = kCDataOpen.size() + kCDataClose.size();
        std::memset(next - freed, ' ', freed);
        return open + contentLength;
    }

    // The end of the tag starting at open: the first "<" or ">" after it,
    // CDATA sections skipped; the end of the document when there is none.
    char* tagEnd(char* open)
    {
        char* p = open + 1;
        while (p < end_) {
            char c = *p;
            if (c == '>')
                return p;
            if (c == '<') {
                if (!startsWith(p, end_, kCDataOpen))
                    return p;
                char* close = find(p + kCDataOpen.size(), end_, kCDataClose);
                if (!close)
                    return end_;
                p = close + kCDataClose.size();
                continue;
            }
            ++p;
        }
        return end_;
    }

    // Reads the tag at open; answers its end.
    char* tag(char* open)
    {
        char* end = tagEnd(open);
        // Must be read before openElement, which can overwrite this slash with the NUL that ends
        // the name.
        bool selfClosing = end > open + 1 && end[-1] == '/';
        // The "<" ends the text before it.
        *open = '\0';
        *end = '\0';
        char first = open[1];
        if (first == '!' || first == '?')
            return end;
        // An end tag closes whatever element is open; its name is not compared with that
        // element's.
        if (first == '/') {
            closeCurrent();
            return end;
        }
        InPlaceXMLElement* element = openElement(open + 1, end);
        if (!selfClosing) {
            current_ = element;
            // The text has no end yet: its NUL comes when the next tag's "<" is overwritten.
            // Unwrapping CDATA moves bytes only from a marker onwards, so this pointer stays
            // valid.
            if (end < end_ && end[1] != '>')
                element->text = end + 1;
        }
        return end;
    }

    // Runs after tag has cut the text at the end tag's "<", which gives trimmed a terminated
    // string. Closing a child then drops the parent's text; self-closing elements never become
    // current_ and do not come here. An end tag with nothing open is ignored, and an element never
    // closed keeps its text untrimmed.
    void closeCurrent()
    {
        InPlaceXMLElement* element = current_;
        if (!element)
            return;
        if (element->text)
            element->text = trimmed(element->text);
        current_ = element->parentElement;
        if (current_ && current_->firstChild)
            current_->text = nullptr;
    }

    // Shortens the text from both ends without moving it: the pointer advances over leading space,
    // NULs replace trailing space. Text of spaces alone becomes an empty string, not null.
    static char* trimmed(char* text)
    {
        while (isSpace(*text))
            ++text;
        char* last = text + std::strlen(text);
        while (last > text && isSpace(last[-1]))
            *--last = '\0';
        return text;
    }

    // The record arrives zero-filled, so only links that are not null are set. Siblings are
    // appended through lastChild, which keeps document order without a walk along the list.
    InPlaceXMLElement* openElement(char* name, char* end)
    {
        InPlaceXMLElement* element = xml_.elements_.next();
        element->name = name;
        // Only the first element becomes the root. One opened after the root has closed gets no
        // parent and no sibling links, so it cannot be reached from the root.
        if (!xml_.root_)
            xml_.root_ = element;
        if (InPlaceXMLElement* parent = current_) {
            element->parentElement = parent;
            if (parent->lastChild) {
                parent->lastChild->nextSibling = element;
                element->previousSibling = parent->lastChild;
            } else {
                parent->firstChild = element;
            }
            parent->lastChild = element;
        }
        char* nameEnd = name;
        while (nameEnd < end && *nameEnd != ' ' && *nameEnd != '/' && *nameEnd != '\n')
            ++nameEnd;
        if (nameEnd < end) {
            *nameEnd = '\0';
            readAttributes(element, nameEnd + 1, end);
        }
        return element;
    }

    // name [white space] [=] quote value quote, repeated; a CDATA section
    // inside a value is taken as it is, quotes included.
    void readAttributes(InPlaceXMLElement* element, char* p, char* end)
    {
        InPlaceXMLAttribute* last = nullptr;
        while (p < end) {
            while (p < end && isSpace(*p))
                ++p;
            if (p >= end)
                return;
            char* name = p;
            while (p < end && !isSpace(*p) && *p != '=')
                ++p;
            char* nameEnd = p;
            // For id = "7" nameEnd is the space after "id", and the bytes up to the quote are
            // skipped. No quote before the tag's end means no attribute, which is how the slash of
            // a self-closing tag ends the loop.
            while (p < end && *p != '"' && *p != '\'')
                ++p;
            if (p >= end)
                return;
            *nameEnd = '\0';
            char quote = *p++;
            char* value = p;
            // out never runs ahead of p, so the value is compacted in place. At a CDATA section p
            // skips the nine marker bytes, the content moves left to out, and p skips the three
            // closing bytes. The final NUL therefore lands at p or before it, never behind the
            // tag.
            char* out = p;
            while (p < end && *p != quote) {
                if (startsWith(p, end, kCDataOpen)) {
                    p += kCDataOpen.size();
                    char* close = find(p, end, kCDataClose);
                    char* contentEnd = close ? close : end;
                    std::size_t length = static_cast<std::size_t>(contentEnd - p);
                    std::memmove(out, p, length);
                    out += length;
                    p = close ? close + kCDataClose.size() : end;
                    continue;
                }
                *out++ = *p++;
            }
            *out = '\0';
            InPlaceXMLAttribute* attribute = xml_.attributes_.next();
            attribute->name = name;
            attribute->value = value;
            if (last)
                last->next = attribute;
            else
                element->firstAttribute = attribute;
            last = attribute;
            p = p < end ? p + 1 : end;
        }
    }

    InPlaceXML& xml_;
    char* end_;
    char* p_;
    InPlaceXMLElement* current_ = nullptr;
};

InPlaceXML::InPlaceXML() = default;
InPlaceXML::~InPlaceXML() = default;

fd::Ref<InPlaceXML> InPlaceXML::inPlaceXMLWithXMLString(std::string_view xml, fd::Error* error)
{
    auto parser = fd::make<InPlaceXML>();
    parser->initWithXMLString(xml, error);
    return parser;
}

fd::Ref<InPlaceXML> InPlaceXML::inPlaceXMLWithXMLData(std::string_view data, fd::Error* error)
{
    auto parser = fd::make<InPlaceXML>();
    parser->initWithXMLData(data, error);
    return parser;
}

fd::Ref<InPlaceXML> InPlaceXML::inPlaceXMLWithXMLFile(std::string_view fileName, fd::Error* error)
{
    auto parser = fd::make<InPlaceXML>();
    parser->initWithXMLFile(fileName, error);
    return parser;
}

fd::Ref<InPlaceXML> InPlaceXML::inPlaceXMLWithXMLFile(std::string_view name, std::string_view extension,
                                                      fd::Error* error)
{
    auto parser = fd::make<InPlaceXML>();
    parser->initWithXMLFile(name, extension, error);
    return parser;
}

void InPlaceXML::initWithXMLString(std::string_view xml, fd::Error* error)
{
    decodeData(xml, error);
}

void InPlaceXML::initWithXMLData(std::string_view data, fd::Error* error)
{
    decodeData(data, error);
}

void InPlaceXML::initWithXMLFile(std::string_view fileName, fd::Error* error)
{
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return initWithXMLFile(fileName, std::string_view(), error);
    initWithXMLFile(fileName.substr(0, dot), fileName.substr(dot + 1), error);
}

void InPlaceXML::initWithXMLFile(std::string_view name, std::string_view extension, fd::Error* error)
{
    auto path = fd::resourcePath(name, extension);
    if (!path) {
        if (error) {
            std::string file(name);
            if (!extension.empty())
                file.append(".").append(extension);
            *error = errorWithCode(kInPlaceXMLFileNotFound, fd::Value::dictionary({{"NSFilePath", fd::Value(file)}}));
        }
        return;
    }
    // A file that cannot be read or inflated becomes empty data, so decodeData reports it as
    // kInPlaceXMLDataIsNil. The view is only needed until decodeData has copied it.
    auto data = InPlaceXML_Compression::dataWithUncompressedContentsOfFile(path->string());
    decodeData(data ? std::string_view(*data) : std::string_view(), error);
}

// Frees the old buffer and records before anything is copied, so pointers taken from the earlier
// tree die here and data must not point into this parser's own strings. root_ stays null on each
// early return.
void InPlaceXML::decodeData(std::string_view data, fd::Error* error)
{
    bytes_.reset();
    length_ = 0;
    root_ = nullptr;
    elements_.clear();
    attributes_.clear();
    if (data.empty() && error)
        return fail(error, kInPlaceXMLDataIsNil);
    // The extra byte holds the NUL that ends a string running to the end of the document; Decoder
    // also writes there when a tag is unterminated. nothrow turns a failed allocation into an
    // error code.
    bytes_.reset(new (std::nothrow) char[data.size() + 1]);
    if (!bytes_)
        return fail(error, kInPlaceXMLOutOfMemory);
    length_ = data.size();
    if (!data.empty())
        std::memcpy(bytes_.get(), data.data(), data.size());
    bytes_[length_] = '\0';
    Decoder(*this, bytes_.get(), bytes_.get() + length_).run();
    // Finding no element at all is the one failure the decoding pass reports; other malformed
    // input still leaves a tree.
    if (!root_)
        fail(error, kInPlaceXMLDecodeFailure);
}

std::string_view InPlaceXML::elementName(const InPlaceXMLElement* element, fd::Error* error)
{
    if (!element) {
        fail(error, kInPlaceXMLElementIsNil);
        return {};
    }
    std::string_view name = view(element->name);
    if (name.empty())
        fail(error, kInPlaceXMLElementNameIsNil);
    return name;
}

// Null text and empty text are reported alike. On success error is left untouched.
std::string_view InPlaceXML::textForElement(const InPlaceXMLElement* element, fd::Error* error)
{
    if (!element) {
        fail(error, kInPlaceXMLElementIsNil);
        return {};
    }
    std::string_view text = view(element->text);
    if (text.empty())
        fail(error, kInPlaceXMLElementTextIsNil);
    return text;
}

std::string_view InPlaceXML::attributeName(const InPlaceXMLAttribute* attribute, fd::Error* error)
{
    if (!attribute) {
        fail(error, kInPlaceXMLAttributeIsNil);
        return {};
    }
    std::string_view name = view(attribute->name);
    if (name.empty())
        fail(error, kInPlaceXMLAttributeNameIsNil);
    return name;
}

std::string_view InPlaceXML::attributeValue(const InPlaceXMLAttribute* attribute, fd::Error* error)
{
    if (!attribute) {
        fail(error, kInPlaceXMLAttributeIsNil);
        return {};
    }
    std::string_view value = view(attribute->value);
    if (value.empty())
        fail(error, kInPlaceXMLAttributeNotFound);
    return value;
}

std::optional<std::string_view> InPlaceXML::valueOfAttributeNamed(std::string_view name,
                                                                  const InPlaceXMLElement* element, fd::Error* error)
{
    if (!element) {
        fail(error, kInPlaceXMLElementIsNil);
        return std::nullopt;
    }
    if (name.empty()) {
        fail(error, kInPlaceXMLParameterNameIsNil);
        return std::nullopt;
    }
    for (const InPlaceXMLAttribute* a = element->firstAttribute; a; a = a->next) {
        if (view(a->name) != name)
            continue;
        // An empty value and a missing attribute report the same code; the result tells them
        // apart, an empty view here and nullopt below. The first match ends the search, so later
        // duplicates are not seen.
        std::string_view value = view(a->value);
        if (value.empty())
            fail(error, kInPlaceXMLAttributeNotFound);
        return value;
    }
    fail(error, kInPlaceXMLAttributeNotFound);
    return std::nullopt;
}

namespace {

const InPlaceXMLElement* firstNamed(std::string_view name, const InPlaceXMLElement* from)
{
    for (const InPlaceXMLElement* e = from; e; e = e->nextSibling)
        if (view(e->name) == name)
            return e;
    return nullptr;
}

// anchor is the caller's element and from the first candidate. They are separate so that a leaf
// searched for a child gives kInPlaceXMLElementNotFound, while a null anchor gives
// kInPlaceXMLElementIsNil.
const InPlaceXMLElement* lookUp(std::string_view name, const InPlaceXMLElement* anchor, const InPlaceXMLElement* from,
                                fd::Error* error)
{
    if (!anchor) {
        fail(error, kInPlaceXMLElementIsNil);
        return nullptr;
    }
    if (name.empty()) {
        fail(error, kInPlaceXMLParameterNameIsNil);
        return nullptr;
    }
    const InPlaceXMLElement* found = firstNamed(name, from);
    if (!found)
        fail(error, kInPlaceXMLElementNotFound);
    return found;
}

// With "a.*.c", element moves to the first child "a", "*" recurses with "c" into each of its
// children, and each recursion hands its "c" children to block. A name before the last follows
// only its first match; later siblings of that name are not tried. An element whose own name
// contains a dot can only be reached through "*".
void walkQuery(std::string_view query, const InPlaceXMLElement* element, const InPlaceXML::ElementBlock& block)
{
    for (;;) {
        std::size_t dot = query.find('.');
        std::string_view component = query.substr(0, dot);
        bool final = dot == std::string_view::npos;
        const InPlaceXMLElement* child =
            component == "*" ? element->firstChild : firstNamed(component, element->firstChild);
        if (!child)
            return;
        if (final) {
            // nextSibling is read after block returns, so block must not release the parser or
            // decode into it again.
            for (const InPlaceXMLElement* e = child; e; e = e->nextSibling)
                if (component == "*" || view(e->name) == component)
                    block(e);
            return;
        }
        query.remove_prefix(dot + 1);
        if (component == "*") {
            for (const InPlaceXMLElement* e = child; e; e = e->nextSibling)
                walkQuery(query, e, block);
            return;
        }
        element = child;
    }
}

} // namespace

const InPlaceXMLElement* InPlaceXML::childElementNamed(std::string_view name, const InPlaceXMLElement* parent,
                                                       fd::Error* error)
{
    return lookUp(name, parent, parent ? parent->firstChild : nullptr, error);
}

// Starts behind from, so passing each result back in visits every later sibling of that name until
// null.
const InPlaceXMLElement* InPlaceXML::nextSiblingNamed(std::string_view name, const InPlaceXMLElement* from,
                                                      fd::Error* error)
{
    return lookUp(name, from, from ? from->nextSibling : nullptr, error);
}

void InPlaceXML::iterateElementsForQuery(std::string_view query, const InPlaceXMLElement* element,
                                         const ElementBlock& block)
{
    if (element)
        walkQuery(query, element, block);
}

void InPlaceXML::iterateAttributesOfElement(const InPlaceXMLElement* element, const AttributeBlock& block)
{
    if (!element)
        return;
    for (const InPlaceXMLAttribute* a = element->firstAttribute; a; a = a->next)
        block(a, view(a->name), view(a->value));
}

std::string InPlaceXML::errorTextForCode(long code)
{
    // Indexed by InPlaceXMLErrorCode, so the order must follow the enum's values 0 to 11.
    static constexpr const char* kTexts[] = {
        "Data is nil",      "Decode failure",        "Unable to allocate memory", "File not found in bundle",
        "Element is nil",   "Element name is nil",   "Element not found",         "Element text is nil",
        "Attribute is nil", "Attribute name is nil", "Attribute not found",       "Parameter name is nil",
    };
    if (code < 0 || code >= static_cast<long>(std::size(kTexts)))
        return "No Error Description!";
    return kTexts[code];
}

fd::Error InPlaceXML::errorWithCode(long code)
{
    return fd::Error::withDescription(kInPlaceXMLErrorDomain, code, errorTextForCode(code));
}

fd::Error InPlaceXML::errorWithCode(long code, const fd::Value& userInfo)
{
    fd::DictionaryBuilder info(userInfo);
    info.set(fd::kLocalizedDescriptionKey, errorTextForCode(code));
    return fd::Error(kInPlaceXMLErrorDomain, code, info.build());
}

} // namespace tov
