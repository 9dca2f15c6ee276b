// One-call JSON writing of text, arrays and dictionaries.
#include "support/json/JXSerializing.h"

namespace tov {

namespace {

// Text takes the string rules, everything else the collection rules.
JXEncodeOptionFlags receiverRules(const fd::Value& object)
{
    // A number, a boolean or nil also falls to the collection rule, so at the top level it ends in
    // the serializer's error rather than as bare JSON.
    return object.isText() ? kJXEncodeOptionStringObj : kJXEncodeOptionCollectionObj;
}

// The trim bit is added to the string bit and does not replace it: Omitted gives 16 | 32 = 48,
// Included gives 16.
JXEncodeOptionFlags textRules(JXQuotes quotes)
{
    return kJXEncodeOptionStringObj | (quotes == JXQuotes::Omitted ? kJXEncodeOptionStringObjTrimQuotes : 0);
}

} // namespace

// No formatter goes along, so a value JSON cannot hold, such as a date inside an array, makes the
// call fail.
fd::ErrorOr<std::vector<std::uint8_t>> JSONData(const fd::Value& object)
{
    return JXSerializer::serializeToData(object, kJXSerializeOptionNone, kJXEncodeOptionAsData | receiverRules(object));
}

fd::ErrorOr<std::string> JSONString(const fd::Value& object)
{
    return JXSerializer::serializeToString(object, kJXSerializeOptionNone,
                                           kJXEncodeOptionAsString | receiverRules(object));
}

// Text may come through here too; it then keeps its quotes, because receiverRules does not set the
// trim bit.
fd::ErrorOr<std::vector<std::uint8_t>> JSONDataWithOptions(const fd::Value& object, JXSerializeOptionFlags options,
                                                           const JXUnsupportedFormatter& formatter)
{
    return JXSerializer::serializeToData(object, options, kJXEncodeOptionAsData | receiverRules(object), formatter);
}

fd::ErrorOr<std::string> JSONStringWithOptions(const fd::Value& object, JXSerializeOptionFlags options,
                                               const JXUnsupportedFormatter& formatter)
{
    return JXSerializer::serializeToString(object, options, kJXEncodeOptionAsString | receiverRules(object),
                                           formatter);
}

// The value's kind is not checked here: the string rule is passed on regardless. As quotes has no
// default, a call with two arguments takes the formatter overload.
fd::ErrorOr<std::vector<std::uint8_t>> JSONDataWithOptions(const fd::Value& text, JXSerializeOptionFlags options,
                                                           JXQuotes quotes)
{
    return JXSerializer::serializeToData(text, options, kJXEncodeOptionAsData | textRules(quotes));
}

fd::ErrorOr<std::string> JSONStringWithOptions(const fd::Value& text, JXSerializeOptionFlags options, JXQuotes quotes)
{
    return JXSerializer::serializeToString(text, options, kJXEncodeOptionAsString | textRules(quotes));
}

} // namespace tov
