// Query strings: flattening of nested parameters and escaping of keys and values.
#include "http/operation/OpQueryStringComponent.h"

#include <gtest/gtest.h>

using namespace tov;

TEST(OpQueryStringComponent, FlattensNestedParametersInTheirOrder)
{
    // A dictionary adds its key in brackets and an array adds empty ones for each element, so "d",
    // an array holding a dictionary, gives "d[][e]".
    fd::Value parameters = fd::Value::dictionary({
        {"a", fd::Value::dictionary({{"b", fd::Value(1)}})},
        {"c", fd::Value::array({fd::Value(1), fd::Value(2)})},
        {"d", fd::Value::array({fd::Value::dictionary({{"e", fd::Value("f")}})})},
    });
    // The empty key marks the top level, so the outermost names stand without brackets.
    auto components = OpQueryStringComponentsFromKeyAndValue({}, parameters);
    std::vector<std::string> pairs;
    for (const auto& c : components)
        pairs.push_back(c.key() + "=" + OpQueryStringDescription(c.value()));
    // Comparing vectors fixes the order as well as the content.
    EXPECT_EQ(pairs, (std::vector<std::string>{"a[b]=1", "c[]=1", "c[]=2", "d[][e]=f"}));
    EXPECT_EQ(OpQueryStringFromParametersWithEncoding(parameters, fd::kUTF8StringEncoding),
              "a[b]=1&c[]=1&c[]=2&d[][e]=f");
}

TEST(OpQueryStringComponent, EscapesKeysAndValues)
{
    struct Case {
        std::string key;
        fd::Value value;
        fd::StringEncoding encoding;
        std::string expected;
    };
    // Square brackets stay as they are in a key, where they carry the nesting, but are escaped in
    // a value. A space becomes %20, not a plus sign. The encoding is applied before the escaping,
    // so "ë" is two bytes in UTF-8, %C3%AB, and one in Latin-1, %EB.
    const Case cases[] = {
        {"q", fd::Value("a b&c=d"), fd::kUTF8StringEncoding, "q=a%20b%26c%3Dd"},
        {"q", fd::Value("?!@#$^&%*+=,:;'\"`<>()[]{}/\\|~"), fd::kUTF8StringEncoding,
         "q=%3F%21%40%23%24%5E%26%25%2A%2B%3D%2C%3A%3B%27%22%60%3C%3E%28%29%5B%5D%7B%7D%2F%5C%7C%7E"},
        {"k&=y", fd::Value("v"), fd::kUTF8StringEncoding, "k%26%3Dy=v"},
        {"tags[]", fd::Value("x"), fd::kUTF8StringEncoding, "tags[]=x"},
        {"name", fd::Value("Zoë"), fd::kUTF8StringEncoding, "name=Zo%C3%AB"},
        {"name", fd::Value("Zoë"), 5 /* ISO Latin-1 */, "name=Zo%EB"},
        {"n", fd::Value(42), fd::kUTF8StringEncoding, "n=42"},
        {"safe", fd::Value("A-z_0.9"), fd::kUTF8StringEncoding, "safe=A-z_0.9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpQueryStringComponent(c.key, c.value).URLEncodedStringValueWithEncoding(c.encoding), c.expected)
            << c.key;
}
