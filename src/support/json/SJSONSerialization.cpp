// Class-method front of the small JSON library.
#include "support/json/SJSONSerialization.h"

#include "support/json/SJSONDeserializer.h"

namespace tov {

bool SJSONSerialization::isValidJSONObject(const fd::Value& object)
{
    // A new serializer is made for each call here and below, so no option or nesting count carries
    // over between calls.
    return SJSONSerializer::serializer()->isValidJSONObject(object);
}

fd::ErrorOr<SJSONData> SJSONSerialization::dataWithJSONObject(const fd::Value& object, std::uint32_t)
{
    return SJSONSerializer::serializer()->serializeObject(object);
}

fd::ErrorOr<fd::Value> SJSONSerialization::JSONObjectWithData(std::span<const std::uint8_t> data, std::uint32_t options)
{
    auto deserializer = SJSONDeserializer::deserializer();
    // The low two bits are inverted and the rest dropped: options 0 sets 3, 1 sets 2 and 3 sets 0.
    deserializer->setOptions(~options & 3u);
    return deserializer->deserialize(data);
}

long SJSONSerialization::writeJSONObject(const fd::Value& object, std::ostream& stream, std::uint32_t options)
{
    auto data = dataWithJSONObject(object, options);
    // Serializing finishes before the stream is touched, so a failure leaves no partial JSON in
    // it.
    if (!data)
        return -1;
    stream.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    // A stream that had already failed before the write also gives -1.
    return stream ? static_cast<long>(data->size()) : -1;
}

fd::Value SJSONSerialization::JSONObjectWithStream(std::istream&, std::uint32_t)
{
    return fd::Value();
}

} // namespace tov
