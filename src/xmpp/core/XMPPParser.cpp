// The stream parser over libxml2's SAX2 push parser. The tree of each
// top-level element is built outside any document and handed over whole; the
// stream root stays with the parser.
#include "xmpp/core/XMPPParser.h"

#include "dispatch/Queue.h"
#include "foundation/QuietXmlErrors.h"
#include "foundation/Settings.h"
#include "xmpp/xml/XMLElement.h"
#include "xmpp/xml/XMLPrimitives.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

using namespace xmlprim;

namespace {

using Method = XMPPParserDelegate::Method;

// Feeds raw bytes to libxml2 and reports finished top-level elements to a delegate. Parsing state
// is confined to the parser queue: chunks are cut into slices, each passes the attribute scanner
// and then libxml2, whose callbacks build the tree by hand. Completed elements and other reports
// collect in a batch, which goes to the delegate's queue as one block at the end of the chunk.
// Exceeding a limit or meeting refused markup records one error that stops the stream for good.
bool samePrefix(const xmlChar* a, const xmlChar* b)
{
    if (!a || !b)
        return !a && !b;
    return xmlStrEqual(a, b) != 0;
}

// The nearest declaration of the prefix with a URI, from `node` upward,
// never looking at the stream root (top-level elements have no parent here).
xmlNsPtr searchNamespace(xmlNodePtr node, const xmlChar* prefix)
{
    // The walk goes from the innermost element outward, so an inner declaration of a prefix hides
    // an outer one. Null stands for the default namespace prefix.
    for (xmlNodePtr n = node; n; n = n->parent)
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (d->href && samePrefix(d->prefix, prefix))
                return d;
    return nullptr;
}

void appendParsedNamespace(xmlNodePtr node, xmlNsPtr ns)
{
    // Appending at the tail keeps the declarations in document order, which a later serialization
    // follows.
    xmlNsPtr* slot = &node->nsDef;
    while (*slot)
        slot = &(*slot)->next;
    *slot = ns;
}

bool isBlank(const xmlChar* s)
{
    // Just the four XML white space characters count; null and empty text are blank.
    for (; s && *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r')
            return false;
    return true;
}

// White space between the children of element-only content goes, as a tree
// parse that drops blank text does; decided at the element's end so that
// chunk boundaries cannot change it.
void dropBlankText(xmlNodePtr node)
{
    // The first pass decides, the second removes. In "<a> <b/> </a>" both blanks go; "<a> </a>"
    // keeps its blank because it has no child element; "<a>x <b/> </a>" keeps everything because
    // of the "x".
    bool hasElement = false;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE)
            hasElement = true;
        else if (c->type == XML_TEXT_NODE && !isBlank(c->content))
            return;
    }
    if (!hasElement)
        return;
    for (xmlNodePtr c = node->children; c;) {
        // The successor is read first, since the node may be freed below.
        xmlNodePtr next = c->next;
        if (c->type == XML_TEXT_NODE) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
}

// Counts the attributes of the start tag being read, in the raw bytes and
// across chunks: quoted values, end tags, declarations, processing
// instructions and CDATA sections are skipped.
class AttributeScanner {
public:
    // False once a start tag holds more than `cap` attributes.
    bool scan(std::span<const std::uint8_t> bytes, std::size_t cap)
    {
        static constexpr std::string_view kCData = "![CDATA[";
        // Each byte moves a small state machine whose state lives in the members, so a tag or a
        // CDATA marker may be split anywhere between two calls.
        for (std::uint8_t byte : bytes) {
            const char c = static_cast<char>(byte);
            switch (state_) {
            case State::Text:
                if (c == '<')
                    state_ = State::Open;
                break;
            case State::Open:
                match_ = 0;
                if (c == '!') {
                    state_ = State::Markup;
                    // The "!" just read is the first character of the CDATA marker, so matching
                    // goes on at index 1.
                    match_ = 1;
                } else if (c == '?' || c == '/') {
                    state_ = State::Markup;
                } else {
                    state_ = c == '>' ? State::Text : State::Tag;
                    // Counting restarts with each start tag, so the cap applies per tag and not
                    // per stream.
                    attributes_ = 0;
                }
                break;
            case State::Markup:
                // "<![CDATA[" matches through to the end and enters CData; in "<!DOCTYPE" the "D"
                // already differs, so the rest is skipped up to the next ">".
                if (match_ > 0 && c == kCData[match_]) {
                    if (++match_ == kCData.size()) {
                        state_ = State::CData;
                        match_ = 0;
                    }
                    break;
                }
                match_ = 0;
                if (c == '>')
                    state_ = State::Text;
                break;
            case State::CData:
                if (c == ']') {
                    // Holding the count at 2 lets a run such as "]]]>" still end the section, as
                    // its last two brackets are what matters.
                    match_ = std::min<std::size_t>(match_ + 1, 2);
                } else {
                    if (c == '>' && match_ == 2)
                        state_ = State::Text;
                    match_ = 0;
                }
                break;
            case State::Tag:
                // Inside quotes neither "=" nor ">" has a meaning, so a value like "a=b>c" adds no
                // attribute and does not end the tag.
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    state_ = State::Quoted;
                } else if (c == '=') {
                    // One "=" outside quotes stands for one attribute, and namespace declarations
                    // count too. With a cap of 2, <a xmlns="u" b="1" c="2"> fails at the third
                    // "=".
                    if (++attributes_ > cap)
                        return false;
                } else if (c == '>') {
                    state_ = State::Text;
                }
                break;
            case State::Quoted:
                if (c == quote_)
                    state_ = State::Tag;
                break;
            }
        }
        return true;
    }

private:
    enum class State : std::uint8_t { Text, Open, Markup, CData, Tag, Quoted };
    State state_ = State::Text;
    char quote_ = 0;
    // Has two uses: the position reached in the CDATA marker while in Markup, and the number of
    // trailing "]" (at most 2) while in CData.
    std::size_t match_ = 0;
    std::size_t attributes_ = 0;
};

// libxml2 takes a chunk in one call; slices keep each call short.
constexpr std::size_t kParseSlice = 64 * 1024;

std::int64_t setting(const char* key, std::int64_t fallback)
{
    std::int64_t v = fd::Settings::shared().integer(key, fallback);
    // Zero and negative settings fall back to the default, so a limit cannot be switched off that
    // way.
    return v > 0 ? v : fallback;
}

} // namespace

// The libxml2 side of one stream. Both trees hang on raw pointers that the destructor frees;
// current points into one of them and owns nothing.
struct XMPPParser::Impl {
    XMPPParser& owner;
    xmlParserCtxtPtr ctxt = nullptr;
    xmlNodePtr root = nullptr;    // the stream root, owned here
    xmlNodePtr top = nullptr;     // the top-level element being built
    xmlNodePtr current = nullptr; // the element being filled
    // Number of open elements: 0 outside the root, 1 directly inside it, 2 or more within a
    // top-level element. The callbacks choose their action by this value.
    std::uint32_t depth = 0;
    bool hasReportedRoot = false;
    std::string text;             // character data not yet put in a node
    std::string attributeValue;   // reused for values without references
    std::size_t elementBytes = 0; // of the top-level element being built
    std::size_t maxElementSize;
    std::uint32_t maxDepth;
    std::size_t maxAttributes;
    AttributeScanner scanner;
    // Set once by the first refusal and not cleared afterwards, so later chunks report the same
    // error again.
    std::optional<fd::Error> refusal;

    Impl(XMPPParser& parser, const XMPPParserLimits& limits)
        : owner(parser), maxElementSize(limits.maxElementSize), maxDepth(limits.maxDepth),
          maxAttributes(limits.maxAttributes)
    {
        xmlSAXHandler handler;
        std::memset(&handler, 0, sizeof handler);
        // This mark makes libxml2 use the namespace-aware element callbacks, which pass local
        // name, prefix and URI separately.
        handler.initialized = XML_SAX2_MAGIC;
        handler.startElementNs = startElement;
        handler.endElementNs = endElement;
        handler.characters = characters;
        // CDATA takes the same path as ordinary text, so the tree does not show the difference and
        // neighbouring runs join in one node.
        handler.cdataBlock = characters;
        handler.internalSubset = documentType;
        handler.externalSubset = documentType;
        handler.comment = comment;
        handler.processingInstruction = processingInstruction;
        handler.serror = recordError;
        // libxml2 sets up its globals once, before two threads may race to do it.
        static std::once_flag initOnce;
        std::call_once(initOnce, [] { xmlInitParser(); });
        // With null user data libxml2 passes the context itself to the callbacks; the function
        // `of` relies on that. The handler may be a local because libxml2 copies it.
        ctxt = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
        if (ctxt) {
            xmlCtxtUseOptions(ctxt, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
            // Must be set before the first chunk, as every callback finds its Impl through this
            // pointer.
            ctxt->_private = this;
        }
    }

    ~Impl()
    {
        // The top-level element is not linked under the root, so the two are freed separately. A
        // half-built element is still in top here; a delivered one has been replaced by null.
        if (ctxt)
            xmlFreeParserCtxt(ctxt);
        xmlFreeNode(top);
        xmlFreeNode(root);
    }

    static Impl& of(void* ctx) { return *static_cast<Impl*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

    void refuse(XMPPParserError code, const char* description)
    {
        // The first reason is kept: stopping the parser can lead to follow-up errors that would
        // say less.
        if (!refusal)
            refusal = fd::Error::withDescription(kLibxmlErrorDomain, static_cast<long>(code), description);
        xmlStopParser(ctxt);
    }

    void outOfMemory() { refuse(XMPPParserError::OutOfMemory, "Unable to allocate memory in xmpp parser"); }

    bool stopped() const { return refusal.has_value(); }

    void count(std::size_t bytes)
    {
        // Adds up names, namespace texts, attribute values and character data, not raw markup. The
        // root's own start tag falls under the same limit.
        elementBytes += bytes;
        if (depth >= 1 && elementBytes > maxElementSize)
            refuse(XMPPParserError::ElementTooLarge, "Element exceeds the maximum size");
    }

    void flushText()
    {
        // Text is gathered until the next tag, so a run that libxml2 delivers in several pieces
        // becomes a single node.
        if (text.empty() || !current)
            return;
        xmlNodePtr t = xmlNewTextLen(reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
        text.clear();
        if (!t) {
            outOfMemory();
            return;
        }
        xmlAddChild(current, t);
    }

    static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                             int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int,
                             const xmlChar** attributes)
    {
        Impl& p = of(ctx);
        if (p.stopped())
            return;
        // The depth here is the number of open ancestors, so the limit counts levels below the
        // root: with a maximum of 3, an element with root, top and child open is accepted, and one
        // inside it is refused.
        if (p.depth > p.maxDepth) {
            p.refuse(XMPPParserError::ElementTooDeep, "Elements nest too deeply");
            return;
        }
        // Text before this tag belongs to the enclosing element, so it must be stored before
        // current moves on.
        p.flushText();
        xmlNodePtr node = xmlNewNode(nullptr, localname);
        if (!node) {
            p.outOfMemory();
            return;
        }
        // The node is put in its place before its namespaces and attributes are read. From then on
        // the root or top pointer owns it, and the early returns below leak nothing.
        if (p.depth == 0) {
            xmlFreeNode(p.root);
            p.root = node;
        } else if (p.depth == 1) {
            p.top = node;
            // Each top-level element starts with a fresh byte count.
            p.elementBytes = 0;
        } else {
            xmlAddChild(p.current, node);
        }
        p.current = node;
        ++p.depth;
        p.count(static_cast<std::size_t>(xmlStrlen(localname)));
        if (p.stopped())
            return;

        // Namespaces arrive as pairs of prefix and URI, and attributes further down as groups of
        // five pointers, hence the factors 2 and 5. Declarations come first because the attributes
        // look up their prefixes in them.
        for (int i = 0; i < nbNamespaces; ++i) {
            const xmlChar* nsPrefix = namespaces[2 * i];
            p.count(static_cast<std::size_t>(xmlStrlen(nsPrefix) + xmlStrlen(namespaces[2 * i + 1])));
            if (p.stopped())
                return;
            xmlNsPtr ns = newNamespace(namespaces[2 * i + 1], nsPrefix);
            if (!ns) {
                p.outOfMemory();
                return;
            }
            appendParsedNamespace(node, ns);
            // The element's own declaration of its prefix wins over the outer search that follows.
            if (uri && !node->ns && samePrefix(nsPrefix, prefix))
                node->ns = ns;
        }
        if (uri && !node->ns) {
            // A top-level element that takes its namespace from the root
            // carries a declaration of its own.
            xmlNsPtr ns = searchNamespace(node, prefix);
            if (!ns) {
                ns = newNamespace(uri, prefix);
                if (!ns) {
                    p.outOfMemory();
                    return;
                }
                appendParsedNamespace(node, ns);
            }
            node->ns = ns;
        }
        for (int i = 0; i < nbAttributes && !p.stopped(); ++i)
            p.addAttribute(node, attributes + 5 * i);
        if (p.stopped())
            return;

        // Reported after the attributes are in place, so that the delegate sees the complete start
        // tag, and once per parser.
        if (p.depth == 1 && !p.hasReportedRoot) {
            p.hasReportedRoot = true;
            // The value 2 copies attributes and namespaces without children. The delegate gets its
            // own copy because the parser keeps the original until it is replaced or destroyed.
            xmlNodePtr copy = xmlCopyNode(p.root, 2);
            if (!copy) {
                p.outOfMemory();
                return;
            }
            p.owner.deliver(Method::xmppParserDidReadRoot, fd::make<XMLElement>(copy, nullptr));
        }
    }

    // One attribute: local name, prefix, URI, value start, value end.
    void addAttribute(xmlNodePtr node, const xmlChar** a)
    {
        const xmlChar* name = a[0];
        const xmlChar* prefix = a[1];
        const xmlChar* uri = a[2];
        // libxml2 marks the value by start and end pointers without a terminating NUL, so the
        // length has to be taken from their difference.
        auto length = static_cast<int>(a[4] - a[3]);
        count(static_cast<std::size_t>(length) + static_cast<std::size_t>(xmlStrlen(name)));
        // Values without references are used in place (NUL-terminated in a reused buffer).
        xmlChar* decoded = nullptr;
        const xmlChar* value;
        // Only values holding "&" need decoding; the decoded string is a separate allocation,
        // freed once the attribute has its own copy.
        if (std::memchr(a[3], '&', static_cast<std::size_t>(length))) {
            decoded = xmlStringLenDecodeEntities(ctxt, a[3], length, XML_SUBSTITUTE_REF, 0, 0, 0);
            if (!decoded) {
                outOfMemory();
                return;
            }
            value = decoded;
        } else {
            attributeValue.assign(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(length));
            value = reinterpret_cast<const xmlChar*>(attributeValue.c_str());
        }
        xmlAttrPtr attr = nullptr;
        if (!prefix && !uri) {
            // The attribute is created without a parent and linked by appendAttribute at the end,
            // after the allocation has been checked.
            attr = xmlNewProp(nullptr, name, value);
        } else {
            xmlNsPtr ns = searchNamespace(node, prefix);
            if (!ns) {
                // Not declared below the root (xml:lang, or an attribute of
                // the root itself): the element declares it for itself.
                ns = newNamespace(uri, prefix);
                if (ns)
                    appendParsedNamespace(node, ns);
            }
            attr = ns ? xmlNewNsProp(nullptr, ns, name, value) : nullptr;
        }
        xmlFree(decoded);
        if (!attr) {
            outOfMemory();
            return;
        }
        appendAttribute(node, attr);
    }

    static void characters(void* ctx, const xmlChar* ch, int len)
    {
        Impl& p = of(ctx);
        // Text outside any top-level element (between stanzas) is dropped.
        if (p.stopped() || p.depth < 2)
            return;
        p.text.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
        p.count(static_cast<std::size_t>(len));
    }

    static void endElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        Impl& p = of(ctx);
        if (p.stopped() || p.depth == 0)
            return;
        // The closing element's last text must be in the tree before blanks are judged, or a
        // trailing "x" would be missed and blank text wrongly dropped.
        p.flushText();
        if (p.depth >= 2)
            dropBlankText(p.current);
        --p.depth;
        if (p.depth >= 2) {
            // Levels from 2 up are linked to their parent, so the way back is the parent pointer.
            // A top-level element has none, which is why the case below uses root.
            p.current = p.current->parent;
            return;
        }
        if (p.depth == 1) {
            p.current = p.root;
            p.elementBytes = 0;
            // Ownership passes to the new XMLElement, and top becomes null in the same step so
            // that the destructor does not free the tree again.
            p.owner.deliver(Method::xmppParserDidReadElement,
                            fd::make<XMLElement>(std::exchange(p.top, nullptr), nullptr));
            return;
        }
        p.current = nullptr;
        // The root has closed. Its node stays allocated until the Impl goes.
        p.owner.deliver(Method::xmppParserDidEnd);
    }

    static void documentType(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        of(ctx).refuse(XMPPParserError::DocumentTypeRefused, "Document type declarations are not allowed");
    }

    static void comment(void* ctx, const xmlChar*)
    {
        of(ctx).refuse(XMPPParserError::CommentRefused, "Comments are not allowed");
    }

    static void processingInstruction(void* ctx, const xmlChar*, const xmlChar*)
    {
        of(ctx).refuse(XMPPParserError::ProcessingInstructionRefused, "Processing instructions are not allowed");
    }

    // Bytes libxml2 holds that no callback has seen yet.
    std::size_t buffered() const
    {
        // Without a context or an input there is nothing held, so the answer is 0.
        if (!ctxt || !ctxt->input || !ctxt->input->cur || !ctxt->input->end)
            return 0;
        return static_cast<std::size_t>(ctxt->input->end - ctxt->input->cur);
    }

    fd::Error libxmlError() const
    {
        xmlErrorPtr error = ctxt ? xmlCtxtGetLastError(ctxt) : nullptr;
        // When libxml2 has recorded nothing, or there is no context, a general internal error code
        // is used so that a failure report still carries an error.
        int code = error ? error->code : XML_ERR_INTERNAL_ERROR;
        if (error && error->message)
            return fd::Error::withDescription(kLibxmlErrorDomain, code, error->message);
        return fd::Error(kLibxmlErrorDomain, code);
    }
};

void XMPPParser::deliver(XMPPParserDelegate::Method method, fd::Ref<XMLElement> element,
                         std::optional<fd::Error> error)
{
    if (!delegateQueue_)
        return;
    // The delegate is held weakly, so it may be gone by now; the event is then dropped, together
    // with any element it carried. The same happens when the delegate does not implement the
    // method.
    fd::Ref<XMPPParserDelegate> delegate = delegate_.lock();
    if (!delegate || !delegate->respondsTo(method))
        return;
    // A batch belongs to one delegate. If it was replaced, the events gathered for the earlier one
    // are sent off first.
    if (batch_.delegate != delegate) {
        flush();
        batch_.delegate = std::move(delegate);
    }
    // A chunk mostly brings one element and the report that it was parsed.
    if (batch_.events.empty())
        batch_.events.reserve(2);
    batch_.events.push_back(Event{method, std::move(element), std::move(error)});
}

void XMPPParser::flush()
{
    if (batch_.events.empty() || !delegateQueue_) {
        batch_ = Batch{};
        return;
    }
    // The block holds a strong reference to the parser, which therefore stays alive until its
    // events have run. The parser must itself be held by a Ref for this.
    auto self = std::static_pointer_cast<XMPPParser>(shared_from_this());
    // One queued block for the events of a chunk, run in their order.
    delegateQueue_->async([self, batch = std::exchange(batch_, Batch{})] {
        for (const Event& e : batch.events)
            e.sendTo(*batch.delegate, *self);
    });
}

void XMPPParser::Event::sendTo(XMPPParserDelegate& delegate, XMPPParser& parser) const
{
    switch (method) {
    case Method::xmppParserDidReadRoot:
        delegate.xmppParserDidReadRoot(parser, element);
        break;
    case Method::xmppParserDidReadElement:
        delegate.xmppParserDidReadElement(parser, element);
        break;
    case Method::xmppParserDidEnd:
        delegate.xmppParserDidEnd(parser);
        break;
    case Method::xmppParserDidFail:
        // The failure event is the one that must carry an error; parseOnQueue supplies it.
        delegate.xmppParserDidFail(parser, *error);
        break;
    case Method::xmppParserDidParseData:
        delegate.xmppParserDidParseData(parser);
        break;
    }
}

XMPPParserLimits XMPPParserLimits::fromSettings()
{
    XMPPParserLimits limits;
    limits.maxElementSize =
        static_cast<std::size_t>(setting(kXMPPParserMaxElementSizeKey, kXMPPParserDefaultMaxElementSize));
    // Capped before narrowing to 32 bits: a setting of 5000000000 becomes 2147483647, where a bare
    // cast would wrap to 705032704.
    limits.maxDepth = static_cast<std::uint32_t>(
        std::min<std::int64_t>(setting(kXMPPParserMaxDepthKey, kXMPPParserDefaultMaxDepth), INT_MAX));
    limits.maxAttributes =
        static_cast<std::size_t>(setting(kXMPPParserMaxAttributesKey, kXMPPParserDefaultMaxAttributes));
    return limits;
}

XMPPParser::XMPPParser(fd::Weak<XMPPParserDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue,
                       fd::Ref<dispatch::Queue> parserQueue)
    : XMPPParser(std::move(delegate), std::move(delegateQueue), std::move(parserQueue), XMPPParserLimits::fromSettings())
{
}

XMPPParser::XMPPParser(fd::Weak<XMPPParserDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue,
                       fd::Ref<dispatch::Queue> parserQueue, XMPPParserLimits limits)
    : delegate_(std::move(delegate)), delegateQueue_(std::move(delegateQueue)),
      parserQueue_(parserQueue ? std::move(parserQueue) : dispatch::Queue::serial("xmpp.parser"))
{
    // The tag's address serves as both key and value, which lets isOnParserQueue recognize code
    // running on this queue.
    parserQueue_->setSpecific(&xmppParserQueueTag_, const_cast<char*>(&xmppParserQueueTag_));
    impl_ = std::make_unique<Impl>(*this, limits);
}

XMPPParser::~XMPPParser()
{
    impl_.reset();
    // The queue may come from the caller and outlive the parser, so the mark is taken off again.
    parserQueue_->setSpecific(&xmppParserQueueTag_, nullptr);
}

bool XMPPParser::isOnParserQueue() const
{
    return dispatch::Queue::currentSpecific(&xmppParserQueueTag_) == &xmppParserQueueTag_;
}

void XMPPParser::setDelegate(fd::Weak<XMPPParserDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue)
{
    // On the parser queue the change takes effect at once. From elsewhere it is queued behind the
    // chunks already submitted, so on a serial queue those still report to the earlier delegate.
    if (isOnParserQueue()) {
        delegate_ = std::move(delegate);
        delegateQueue_ = std::move(delegateQueue);
        return;
    }
    auto self = std::static_pointer_cast<XMPPParser>(shared_from_this());
    parserQueue_->async([self, delegate = std::move(delegate), delegateQueue = std::move(delegateQueue)]() mutable {
        self->delegate_ = std::move(delegate);
        self->delegateQueue_ = std::move(delegateQueue);
    });
}

void XMPPParser::parseData(std::string_view data)
{
    parseData(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void XMPPParser::parseData(std::span<const std::uint8_t> data)
{
    // On the parser queue the bytes are parsed in place before returning. Otherwise they are
    // copied, because the caller's buffer may be gone when the block runs.
    if (isOnParserQueue()) {
        parseOnQueue(data);
        return;
    }
    auto self = std::static_pointer_cast<XMPPParser>(shared_from_this());
    parserQueue_->async([self, bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
        self->parseOnQueue(bytes);
    });
}

void XMPPParser::parseOnQueue(std::span<const std::uint8_t> data)
{
    Impl& p = *impl_;
    // Without a context the loop is skipped and the failure branch at the end reports it.
    int rc = p.ctxt ? 0 : XML_ERR_NO_MEMORY;
    fd::QuietXmlErrors quiet;
    // 150000 bytes go in as slices of 65536, 65536 and 18928. The refusal is tested between
    // slices, so nothing more is fed after one.
    for (std::size_t at = 0; at < data.size() && rc == 0 && !p.stopped(); at += kParseSlice) {
        std::span<const std::uint8_t> slice = data.subspan(at, std::min(kParseSlice, data.size() - at));
        // Scanning comes before libxml2 sees the slice, so a start tag with too many attributes is
        // refused before the slice holding the excess one is parsed.
        if (!p.scanner.scan(slice, p.maxAttributes)) {
            p.refuse(XMPPParserError::TooManyAttributes, "Start tag has too many attributes");
            break;
        }
        rc = xmlParseChunk(p.ctxt, reinterpret_cast<const char*>(slice.data()), static_cast<int>(slice.size()), 0);
        // An unfinished element (or start tag) that already holds too much.
        if (rc == 0 && !p.stopped()) {
            // The callbacks count just what they have been given, so bytes waiting inside libxml2
            // are added. With a limit of 100, an open element with 60 counted bytes and 50 waiting
            // holds 110 and is refused.
            std::size_t held = p.buffered() + (p.depth >= 2 ? p.elementBytes : 0);
            if (held > p.maxElementSize)
                p.refuse(XMPPParserError::ElementTooLarge, "Element exceeds the maximum size");
        }
    }
    // Every call ends in exactly one of these two reports, queued after the elements found in the
    // chunk. An empty chunk on a healthy stream counts as parsed.
    if (rc == 0 && !p.stopped())
        deliver(Method::xmppParserDidParseData);
    else
        deliver(Method::xmppParserDidFail, nullptr, p.refusal ? *p.refusal : p.libxmlError());
    // Sends the whole chunk's events together; without this call they would wait for the next
    // chunk.
    flush();
}

} // namespace tov
