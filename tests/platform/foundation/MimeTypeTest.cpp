// MIME types by extension.
#include "foundation/MimeType.h"

#include <gtest/gtest.h>

// Looks up each extension in a table whose upper-case entry pins case-insensitive matching, then
// expects a result that tests false for an unknown extension and for an empty one.
TEST(MimeType, KnownExtensionsInAnyCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"png", "image/png"}, {"JPG", "image/jpeg"}, {"amr", "audio/amr"}, {"html", "text/html"},
        {"json", "application/json"}, {"txt", "text/plain"}, {"gz", "application/x-gzip"},
    };
    for (const auto& [extension, type] : cases)
        EXPECT_EQ(tov::fd::mimeTypeForPathExtension(extension), type) << extension;
    EXPECT_FALSE(tov::fd::mimeTypeForPathExtension("nosuchext"));
    EXPECT_FALSE(tov::fd::mimeTypeForPathExtension(""));
}
