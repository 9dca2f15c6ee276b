// A JSON writer that converts chosen values before writing them: each test
// names a converter for a value (or gives "" for none); the converter gives
// finished JSON (a Data value) or a value to write instead. Applies at every
// depth, as collections write their members through serializeObject.
#pragma once

#include "support/json/SJSONSerializer.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tov {

class SFilteringJSONSerializer : public SJSONSerializer {
public:
    using Test = std::function<std::string(const fd::Value&)>;
    using Converter = std::function<fd::Value(const fd::Value&)>;

    // Tests run in the order they were added.
    const std::vector<Test>& tests() const { return tests_; }
    void setTests(std::vector<Test> tests) { tests_ = std::move(tests); }
    const std::map<std::string, Converter>& convertersByName() const { return convertersByName_; }
    void setConvertersByName(std::map<std::string, Converter> converters) { convertersByName_ = std::move(converters); }

    void addTest(Test test);
    void addConverter(Converter converter, const std::string& name);

    fd::ErrorOr<SJSONData> serializeObject(const fd::Value& object) override;

private:
    std::vector<Test> tests_;
    std::map<std::string, Converter> convertersByName_;
};

} // namespace tov
