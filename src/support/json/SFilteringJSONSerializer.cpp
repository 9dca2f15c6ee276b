// The converting JSON writer.
#include "support/json/SFilteringJSONSerializer.h"

namespace tov {

// Offers a value to the tests in order and lets the first conversion that gives finished bytes or
// can be written decide the output. An empty name, a missing converter, a nil result or a failed
// write passes the turn on, and a value that no test settles is written unconverted.
void SFilteringJSONSerializer::addTest(Test test)
{
    tests_.push_back(std::move(test));
}

void SFilteringJSONSerializer::addConverter(Converter converter, const std::string& name)
{
    // A second converter under the same name replaces the first.
    convertersByName_[name] = std::move(converter);
}

// A converted value goes straight to the base class's writer and is not tested again itself, so a
// converter may return a value that its own test matches.
fd::ErrorOr<SJSONData> SFilteringJSONSerializer::serializeObject(const fd::Value& object)
{
    for (const Test& test : tests_) {
        std::string name = test(object);
        if (name.empty())
            continue;
        auto converter = convertersByName_.find(name);
        if (converter == convertersByName_.end() || !converter->second)
            continue;
        fd::Value converted = converter->second(object);
        if (converted.isData()) {
            auto bytes = converted.bytes();
            return SJSONData(bytes.begin(), bytes.end());
        }
        if (converted.isNil())
            continue;
        // A conversion that cannot be written leaves the next test its turn.
        if (auto written = SJSONSerializer::serializeObject(converted))
            return written;
    }
    return SJSONSerializer::serializeObject(object);
}

} // namespace tov
