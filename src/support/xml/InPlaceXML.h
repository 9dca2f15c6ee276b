// A fast XML reader that copies the document into one buffer, cuts it in
// place with NUL bytes and links element and attribute records that point
// into it. Nothing is decoded: entities and character references stay as the
// document wrote them, and malformed input is read as far as it goes.
//
// Records and the strings read from them live as long as the parser.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

struct InPlaceXMLAttribute {
    char* name;
    char* value;
    InPlaceXMLAttribute* next;
};

struct InPlaceXMLElement {
    char* name;
    char* text; // null when the element has none
    InPlaceXMLAttribute* firstAttribute;
    InPlaceXMLElement* parentElement;
    InPlaceXMLElement* firstChild;
    InPlaceXMLElement* lastChild;
    InPlaceXMLElement* nextSibling;
    InPlaceXMLElement* previousSibling;
};

inline constexpr const char* kInPlaceXMLErrorDomain = "com.kestrovan.inplacexml";

enum InPlaceXMLErrorCode : long {
    kInPlaceXMLDataIsNil = 0,
    kInPlaceXMLDecodeFailure = 1,
    kInPlaceXMLOutOfMemory = 2,
    kInPlaceXMLFileNotFound = 3,
    kInPlaceXMLElementIsNil = 4,
    kInPlaceXMLElementNameIsNil = 5,
    kInPlaceXMLElementNotFound = 6,
    kInPlaceXMLElementTextIsNil = 7,
    kInPlaceXMLAttributeIsNil = 8,
    kInPlaceXMLAttributeNameIsNil = 9,
    kInPlaceXMLAttributeNotFound = 10,
    kInPlaceXMLParameterNameIsNil = 11,
};

// Where an error out-parameter is taken, nullptr means the caller wants none;
// an error is written only when one is given.
class InPlaceXML : public fd::Object {
public:
    using ElementBlock = std::function<void(const InPlaceXMLElement* element)>;
    using AttributeBlock =
        std::function<void(const InPlaceXMLAttribute* attribute, std::string_view name, std::string_view value)>;
    using SuccessBlock = std::function<void(const fd::Ref<InPlaceXML>& parser)>;
    using FailureBlock = std::function<void(const fd::Ref<InPlaceXML>& parser, const fd::Error& error)>;

    InPlaceXML();
    ~InPlaceXML() override;

    // Construction: the parser is answered even when loading failed (with
    // whatever tree was built); the error says why.
    static fd::Ref<InPlaceXML> inPlaceXMLWithXMLString(std::string_view xml, fd::Error* error = nullptr);
    static fd::Ref<InPlaceXML> inPlaceXMLWithXMLData(std::string_view data, fd::Error* error = nullptr);
    // A resource file: "name.ext" is split at its last dot; a ".gz" file is inflated.
    static fd::Ref<InPlaceXML> inPlaceXMLWithXMLFile(std::string_view fileName, fd::Error* error = nullptr);
    static fd::Ref<InPlaceXML> inPlaceXMLWithXMLFile(std::string_view name, std::string_view extension,
                                                     fd::Error* error = nullptr);

    // A document fetched with a GET request in the background (see
    // InPlaceXML_HTTP.h): the parser is answered at once; once the document
    // is read, one of the blocks runs there with the parser (and the
    // request's or the decoding's error).
    static fd::Ref<InPlaceXML> inPlaceXMLWithURL(std::string_view url, SuccessBlock success, FailureBlock failure);

    void initWithXMLString(std::string_view xml, fd::Error* error = nullptr);
    void initWithXMLData(std::string_view data, fd::Error* error = nullptr);
    void initWithXMLFile(std::string_view fileName, fd::Error* error = nullptr);
    void initWithXMLFile(std::string_view name, std::string_view extension, fd::Error* error = nullptr);
    void initWithURL(std::string_view url, SuccessBlock success, FailureBlock failure);
    // Replaces any tree read before.
    void decodeData(std::string_view data, fd::Error* error = nullptr);

    // The first element of the document; null when there is none.
    const InPlaceXMLElement* rootXMLElement() const { return root_; }

    // Reading: the empty string for a missing record or string.
    static std::string_view elementName(const InPlaceXMLElement* element, fd::Error* error = nullptr);
    static std::string_view textForElement(const InPlaceXMLElement* element, fd::Error* error = nullptr);
    static std::string_view attributeName(const InPlaceXMLAttribute* attribute, fd::Error* error = nullptr);
    static std::string_view attributeValue(const InPlaceXMLAttribute* attribute, fd::Error* error = nullptr);
    // The value of the first attribute so named (byte for byte); nullopt when none.
    static std::optional<std::string_view>
    valueOfAttributeNamed(std::string_view name, const InPlaceXMLElement* element, fd::Error* error = nullptr);
    static const InPlaceXMLElement* childElementNamed(std::string_view name, const InPlaceXMLElement* parent,
                                                      fd::Error* error = nullptr);
    static const InPlaceXMLElement* nextSiblingNamed(std::string_view name, const InPlaceXMLElement* from,
                                                     fd::Error* error = nullptr);

    // Walks a dotted path of child names from element: each name moves to the
    // first child so named, "*" to the first child (with the rest of the path
    // walked from it and from each of its following siblings). The block gets
    // the element reached and its following siblings, all of them after a
    // final "*", those of the same name after a final name.
    static void iterateElementsForQuery(std::string_view query, const InPlaceXMLElement* element,
                                        const ElementBlock& block);
    // Every attribute of the element in document order.
    static void iterateAttributesOfElement(const InPlaceXMLElement* element, const AttributeBlock& block);

    static std::string errorTextForCode(long code);
    static fd::Error errorWithCode(long code);
    static fd::Error errorWithCode(long code, const fd::Value& userInfo);

private:
    template <class Record> class Chunks {
    public:
        // A zero-filled record; records never move.
        Record* next()
        {
            if (used_ == kChunk) {
                chunks_.push_back(std::make_unique<std::array<Record, kChunk>>());
                used_ = 0;
            }
            return &(*chunks_.back())[used_++];
        }
        void clear()
        {
            chunks_.clear();
            used_ = kChunk;
        }

    private:
        static constexpr std::size_t kChunk = 100;
        std::vector<std::unique_ptr<std::array<Record, kChunk>>> chunks_;
        std::size_t used_ = kChunk;
    };

    class Decoder;

    std::unique_ptr<char[]> bytes_;
    std::size_t length_ = 0;
    InPlaceXMLElement* root_ = nullptr;
    Chunks<InPlaceXMLElement> elements_;
    Chunks<InPlaceXMLAttribute> attributes_;
};

} // namespace tov
