// Reading the update server's answer: what is refused, what is kept and what is dropped.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "update/LatestAnswer.h"

namespace lorikeet::update
{

namespace
{
// 64 hex digits mixing upper and lower case. The tests expect the digest to be kept exactly as
// sent.
const juce::String sha = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// Passes the explicit length, so a string with an embedded NUL reaches the reader whole.
juce::String read (const std::string& bytes, LatestAnswer& answer)
{
    return LatestAnswer::read (bytes.data(), bytes.size(), answer);
}

/** An answer with version 1.5 and these members (already JSON-quoted). */
std::string answerWith (const std::string& download, const std::string& notes, const std::string& digest)
{
    // The members are pasted in raw, so a case can give a non-string such as 42 or null.
    return "{\"version\": \"1.5\", \"downloadUrl\": " + download + ", \"releaseNotesUrl\": " + notes
           + ", \"sha256\": " + digest + "}";
}
} // namespace

TEST (LatestAnswer, KeepsOnlyCleanHttpsAddressesAndAWholeDigest)
{
    const std::string good = "\"https://fernhollow.com/lorikeet\"", notes = "\"https://fernhollow.com/news\"";
    const std::string digest = "\"" + sha.toStdString() + "\"";
    const struct
    {
        std::string download, notes, digest;
        bool keepsDownload, keepsNotes, keepsDigest;
    } cases[] = {
        { good, notes, digest, true, true, true },
        { "\"http://fernhollow.com/lorikeet\"", notes, digest, false, true, true },
        { good, "\"ftp://fernhollow.com/news\"", digest, true, false, true },
        { "\"javascript:alert(1)\"", notes, digest, false, true, true },
        { "\"file:///etc/passwd\"", notes, digest, false, true, true },
        { "\"HTTPS://fernhollow.com/\"", notes, digest, false, true, true },
        { "\"https://\"", "\"https:///news\"", digest, false, false, true },
        { "\"https://fernhollow.com/a\\u0007b\"", notes, digest, false, true, true },
        { "\"https://fernhollow.com/a\\nb\"", notes, digest, false, true, true },
        { "\"https://fernhollow.com/a b\"", notes, digest, false, true, true },
        { "\"https://fernhollow.com/\\u00e9\"", notes, digest, false, true, true },
        { "\"https://ann@fernhollow.com/\"", notes, digest, false, true, true },
        { "\"https://fernhollow.com/" + std::string (2100, 'a') + "\"", notes, digest, false, true, true },
        { "\"https://fernhollow.com/" + std::string (2000, 'a') + "\"", notes, digest, true, true, true },
        { "42", "null", digest, false, false, true },
        { good, notes, "\"" + sha.dropLastCharacters (1).toStdString() + "\"", true, true, false },
        { good, notes, "\"" + sha.toStdString() + "0\"", true, true, false },
        { good, notes, "\"" + sha.replaceCharacter ('a', 'g').toStdString() + "\"", true, true, false },
        { good, notes, "\" " + sha.dropLastCharacters (1).toStdString() + "\"", true, true, false },
        { good, notes, "\"\"", true, true, false },
    };
    for (const auto& c : cases)
    {
        const auto text = answerWith (c.download, c.notes, c.digest);
        LatestAnswer answer;
        ASSERT_EQ (read (text, answer), "") << text;
        EXPECT_EQ (answer.version, "1.5");
        // The message is cut to 60 characters so the long addresses stay readable.
        EXPECT_EQ (answer.downloadUrl.isNotEmpty(), c.keepsDownload) << c.download.substr (0, 60);
        EXPECT_EQ (answer.releaseNotesUrl.isNotEmpty(), c.keepsNotes) << c.notes;
        EXPECT_EQ (answer.sha256.isNotEmpty(), c.keepsDigest) << c.digest;
        if (c.keepsDownload)
        {
            EXPECT_TRUE (answer.downloadUrl.startsWith ("https://fernhollow.com/"));
        }
        if (c.keepsDigest)
        {
            EXPECT_EQ (answer.sha256, sha);
        }
    }
}

// The version must be a double- or single-quoted string of dotted numbers; five parts, a leading
// letter, an empty string or a bare number give noVersion. Text that does not parse as a JSON
// object gives couldNotRead, including a trailing NUL after the object and invalid UTF-8. An
// object holding three array levels, depth 4, is accepted, but one more level is refused.
TEST (LatestAnswer, RefusesAnswersWithoutAUsableVersion)
{
    const struct
    {
        std::string text;
        const char* problem;
    } cases[] = {
        { "{\"version\": \"1.5\"}", "" },
        { "{'version': '1.5'}", Problem::couldNotRead }, // member names must be in double quotes
        { "{\"version\": '1.5'}", "" },
        { "{\"version\": \"1.2.3.4.5\"}", Problem::noVersion },
        { "{\"version\": \"v1.5\"}", Problem::noVersion },
        { "{\"version\": \"\"}", Problem::noVersion },
        { "{\"version\": 1.5}", Problem::noVersion },
        { "{\"version\": \"1.5\\u0000\"}", Problem::couldNotRead }, // the parser stops at a NUL
        { "{\"latest\": \"1.5\"}", Problem::noVersion },
        { "[\"1.5\"]", Problem::couldNotRead },
        { "\"1.5\"", Problem::couldNotRead },
        { "<html><body>Not found</body></html>", Problem::couldNotRead },
        { "", Problem::couldNotRead },
        { "{\"version\": \"1.5\"", Problem::couldNotRead },
        { std::string ("{\"version\": \"1.5\"}\0", 19), Problem::couldNotRead },
        { "{\"version\": \"1.5\", \"note\": \"\xff\xfe\"}", Problem::couldNotRead },
        { "{\"version\": \"1.5\", \"a\": [[[1]]]}", "" },
        { "{\"version\": \"1.5\", \"a\": [[[[1]]]]}", Problem::couldNotRead },
    };
    for (const auto& c : cases)
    {
        LatestAnswer answer;
        const auto problem = read (c.text, answer);
        EXPECT_EQ (problem, c.problem) << c.text;
        // On any problem the version stays empty, so nothing from a refused answer is kept.
        EXPECT_EQ (answer.version, problem.isEmpty() ? "1.5" : "") << c.text;
    }
}

// nestingDepth is the deepest bracket level reached outside quoted strings of either kind, with a
// backslash escaping the next character. Closing brackets with nothing open do not push the count
// below zero, so in the last case the two openers at the end give 2.
TEST (LatestAnswer, CountsNestingOutsideStringsOnly)
{
    const struct
    {
        const char* text;
        int depth;
    } cases[] = {
        { "{}", 1 },
        { "{\"a\": [{\"b\": [1]}]}", 4 },
        { "[[[[[1]]]]]", 5 },
        { "{\"a\": \"[[[[[[[[\"}", 1 },
        { "{\"a\": \"\\\"[[[[[[\"}", 1 }, // an escaped quote does not end the string
        { "{\"a\": '[[[[[['}", 1 },       // nor are single-quoted strings counted
        { "['\"', [[[[1]]]]]", 5 },       // a double quote inside a single-quoted string
        { "[\"'\", [[[[1]]]]]", 5 },      // and the other way round
        { "[\"\\\\\", [[[[1]]]]]", 5 },   // an escaped backslash ends nothing
        { "]]]][[", 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LatestAnswer::nestingDepth (c.text, std::strlen (c.text)), c.depth) << c.text;
}

// Each pattern, repeated a million times and never closed, nests arrays, objects or both in turn.
// The depth count must refuse all of them before the parser sees them.
TEST (LatestAnswer, RefusesDeepNestingWithoutParsingIt)
{
    // Parsed, this many levels would overflow the stack.
    for (const char* open : { "[", "{\"a\":", "[{\"a\":" })
    {
        std::string deep;
        for (int i = 0; i < 1000000; ++i)
            deep += open;
        LatestAnswer answer;
        EXPECT_EQ (read (deep, answer), Problem::couldNotRead) << open;
    }
}

} // namespace lorikeet::update
