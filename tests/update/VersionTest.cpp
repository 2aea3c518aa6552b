// Version numbers from the update server: which are accepted, and which is newer.

#include <gtest/gtest.h>

#include "update/Version.h"

namespace lorikeet::update
{

TEST (Version, AcceptsOnlyUpToFourPartsOfUpToNineDigits)
{
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        { "1.4.3", true },      { "1", true },         { "1.2.3.4", true }, { "123456789.0", true },   { "01.5", true },
        { "1.2.3.4.5", false }, { "v1.5", false },     { "", false },       { "1..2", false },         { ".1", false },
        { "1.", false },        { "1.4.3 ", false },   { " 1.4.3", false }, { "1234567890", false },   { "-1", false },
        { "1,5", false },       { "1.4-beta", false }, { "1.4\n", false },  { "\xef\xbc\x91", false }, // a full-width 1
    };
    for (const auto& c : cases)
        EXPECT_EQ (Version::isValid (juce::String::fromUTF8 (c.text)), c.valid) << '"' << c.text << '"';
}

TEST (Version, ComparesPartByPartAsWholeNumbers)
{
    const struct
    {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        { "1.10", "1.4.3", true },   { "1.4", "1.4.0", false },       { "1.4.0", "1.4", false },
        { "1.4.3", "1.4.3", false }, { "1.4.3.1", "1.4.3", true },    { "1.4.2", "1.4.10", false },
        { "2", "1.99.99", true },    { "1.99.99", "2", false },       { "01.5", "1.4", true },
        { "999999999", "1", true },  { "1.4.3", "999999999", false }, { "1.4.4", "1.4.3", true },
        { "v2", "1.4.3", false },    { "2.0.0.0.1", "1.4.3", false }, { "1.4.3", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Version::isNewer (c.a, c.b), c.newer) << c.a << " against " << c.b;
}

} // namespace lorikeet::update
