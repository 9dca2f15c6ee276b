// The stream parser: turns the bytes of one XMPP stream, fed in chunks as
// they arrive, into events for its delegate: the stream's root element once,
// each complete top-level element as a detached element that owns itself,
// the end of the stream, and failures. All parsing runs on the parser's
// serial queue ("xmpp.parser" unless one is given); every delegate message is
// queued on the delegate queue, in the order of the events.
//
// What the parser refuses, as RFC 6120 asks, and the codes of those failures
// in kLibxmlErrorDomain (malformed bytes give libxml2's own code, among them
// 26 for an entity reference that is not one of the five predefined ones):
//   1001  libxml2 could not allocate an element, declaration or attribute
//   1002  a top-level element grew beyond the "xmpp.parser.maxElementSize"
//         setting (bytes of names, namespace declarations, attribute values
//         and text, default 1 MiB)
//   1003  elements nest deeper below the stream root than the
//         "xmpp.parser.maxDepth" setting (default 64)
//   1004  a document type declaration
//   1005  a comment
//   1006  a processing instruction
//   1007  a start tag with more attributes (namespace declarations
//         included) than the "xmpp.parser.maxAttributes" setting (default
//         256); counted in the bytes before libxml2 sees them, as its
//         duplicate check costs the square of their number
// Chunks are parsed in slices of at most 64 KiB, so a huge read neither
// trips libxml2's input limit nor holds the queue in one call.
// After a failure the parser is stopped: every later chunk fails again.
//
// Text directly under the stream root (white space between stanzas, keep-
// alive pings) is dropped, so memory stays flat on a long stream. Inside an
// element whose content is only elements and white space, the white space is
// dropped as well, whatever the chunk boundaries.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class Queue;
}

namespace tov {

class XMLElement;
class XMPPParser;

inline constexpr const char* kLibxmlErrorDomain = "libxmlErrorDomain";

enum class XMPPParserError : long {
    OutOfMemory = 1001,
    ElementTooLarge = 1002,
    ElementTooDeep = 1003,
    DocumentTypeRefused = 1004,
    CommentRefused = 1005,
    ProcessingInstructionRefused = 1006,
    TooManyAttributes = 1007,
};

inline constexpr const char* kXMPPParserMaxElementSizeKey = "xmpp.parser.maxElementSize";
inline constexpr const char* kXMPPParserMaxDepthKey = "xmpp.parser.maxDepth";
inline constexpr const char* kXMPPParserMaxAttributesKey = "xmpp.parser.maxAttributes";
inline constexpr std::int64_t kXMPPParserDefaultMaxElementSize = 1 << 20;
inline constexpr std::int64_t kXMPPParserDefaultMaxDepth = 64;
inline constexpr std::int64_t kXMPPParserDefaultMaxAttributes = 256;

// The caps on what one top-level element may hold.
struct XMPPParserLimits {
    std::size_t maxElementSize = kXMPPParserDefaultMaxElementSize;
    std::uint32_t maxDepth = kXMPPParserDefaultMaxDepth;
    std::size_t maxAttributes = kXMPPParserDefaultMaxAttributes;
    // The settings; a missing or non-positive one gives its default.
    static XMPPParserLimits fromSettings();
};

// Every message is optional: the parser sends one only when respondsTo
// answers true at the moment of the event.
class XMPPParserDelegate {
public:
    enum class Method {
        xmppParserDidReadRoot,
        xmppParserDidReadElement,
        xmppParserDidEnd,
        xmppParserDidFail,
        xmppParserDidParseData,
    };

    virtual ~XMPPParserDelegate() = default;
    virtual bool respondsTo(Method) const { return false; }

    // The root with its attributes and namespace declarations, no children.
    virtual void xmppParserDidReadRoot(XMPPParser&, const fd::Ref<XMLElement>&) {}
    virtual void xmppParserDidReadElement(XMPPParser&, const fd::Ref<XMLElement>&) {}
    virtual void xmppParserDidEnd(XMPPParser&) {}
    virtual void xmppParserDidFail(XMPPParser&, const fd::Error&) {}
    // A chunk was parsed without error.
    virtual void xmppParserDidParseData(XMPPParser&) {}
};

class XMPPParser : public fd::Object {
public:
    // Without a parser queue the parser makes its own serial "xmpp.parser".
    // Without a delegate queue no message is delivered.
    // The caps come from the settings unless given.
    XMPPParser(fd::Weak<XMPPParserDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue,
               fd::Ref<dispatch::Queue> parserQueue = nullptr);
    XMPPParser(fd::Weak<XMPPParserDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue,
               fd::Ref<dispatch::Queue> parserQueue, XMPPParserLimits limits);
    ~XMPPParser() override;

    // Both run on the parser queue: inline when called there, else later, in
    // call order, and the call returns at once.
    void setDelegate(fd::Weak<XMPPParserDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue);
    void parseData(std::span<const std::uint8_t> data);
    void parseData(std::string_view data);

    const fd::Ref<dispatch::Queue>& parserQueue() const { return parserQueue_; }

private:
    struct Impl;
    friend struct Impl;

    bool isOnParserQueue() const;
    void parseOnQueue(std::span<const std::uint8_t> data);
    struct Event {
        XMPPParserDelegate::Method method;
        fd::Ref<XMLElement> element;
        std::optional<fd::Error> error;
        void sendTo(XMPPParserDelegate& delegate, XMPPParser& parser) const;
    };
    struct Batch {
        fd::Ref<XMPPParserDelegate> delegate;
        std::vector<Event> events;
    };

    // Notes the event for the delegate when it answers the method; flush()
    // queues what a chunk produced on the delegate queue.
    void deliver(XMPPParserDelegate::Method method, fd::Ref<XMLElement> element = nullptr,
                 std::optional<fd::Error> error = std::nullopt);
    void flush();

    fd::Weak<XMPPParserDelegate> delegate_;
    fd::Ref<dispatch::Queue> delegateQueue_;
    fd::Ref<dispatch::Queue> parserQueue_;
    // Its address marks the parser queue.
    const char xmppParserQueueTag_ = 0;
    std::unique_ptr<Impl> impl_;
    Batch batch_;
};

} // namespace tov
