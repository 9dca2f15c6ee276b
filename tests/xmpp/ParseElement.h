// Test helper of the XMPP suites: an element from literal XML, failing the test when it does not parse.
#pragma once

#include "xmpp/xml/XMLElement.h"

#include <gtest/gtest.h>

namespace tov::testing {

inline fd::Ref<XMLElement> parseElement(std::string_view text)
{
    auto e = XMLElement::initWithXMLString(text);
    EXPECT_TRUE(e.ok()) << text;
    return e.ok() ? *e : nullptr;
}

} // namespace tov::testing
