/*
 * Reads the server's JSON answer in stages. It first checks the bytes (non-empty, no NUL, valid
 * UTF-8), then measures bracket depth before any parsing, then parses, then checks each field.
 * Only `version` decides success. A download address, notes address or digest that fails its check
 * is left empty without failing the read.
 */
#include "update/LatestAnswer.h"

#include <algorithm>
#include <cstring>

#include "update/Version.h"

namespace lorikeet::update
{

int LatestAnswer::nestingDepth (const char* text, size_t size)
{
    int depth = 0, deepest = 0;
    char quote = 0; // the quote of the string we are in, else 0
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i; // the escaped character never ends the string
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            deepest = std::max (deepest, ++depth);
        }
        else if (c == ']' || c == '}')
        {
            // Clamped at 0 so stray closers cannot lower the depth later openers start from:
            // "]][[" gives 2, not 0.
            depth = std::max (0, depth - 1);
        }
    }
    return deepest;
}

juce::String LatestAnswer::checkedWebAddress (const juce::String& address)
{
    const juce::String scheme ("https://");
    if (! address.startsWith (scheme) || (int) address.getNumBytesAsUTF8() > maxWebAddressBytes)
        return {};
    // Any space, control character or non-ASCII character drops the whole address.
    for (auto c : address)
        if (c <= 0x20 || c >= 0x7f)
            return {};

    // The host part: no user name, and a host the address parser agrees on.
    const auto afterScheme = address.substring (scheme.length());
    const auto authority = afterScheme.upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false);
    if (authority.isEmpty() || authority.containsChar ('@') || authority.containsChar ('\\'))
        return {};
    const juce::URL url (address);
    // The framework's URL parser must also see an https address with a non-empty domain.
    if (! url.isWellFormed() || url.getScheme() != "https" || url.getDomain().isEmpty())
        return {};
    return address;
}

juce::String LatestAnswer::checkedSha256 (const juce::String& digest)
{
    if (digest.length() != 64 || ! digest.containsOnly ("0123456789abcdefABCDEF"))
        return {};
    return digest;
}

juce::String LatestAnswer::read (const void* data, size_t size, LatestAnswer& answer)
{
    // Cleared first, so a failed read leaves no fields from an earlier answer.
    answer = {};
    const auto* text = static_cast<const char*> (data);
    if (size == 0 || std::memchr (text, 0, size) != nullptr
        || ! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return Problem::couldNotRead;

    // The framework's parser recurses once per level: deep input is refused
    // before it is parsed.
    if (nestingDepth (text, size) > maxNesting)
        return Problem::couldNotRead;

    juce::var parsed;
    // The top level must be an object; an array or a bare value parses but is refused.
    if (juce::JSON::parse (juce::String::fromUTF8 (text, (int) size), parsed).failed()
        || parsed.getDynamicObject() == nullptr)
        return Problem::couldNotRead;

    // A member that is missing or not a string reads as empty, which every check below rejects.
    const auto member = [&parsed] (const char* name)
    {
        const auto& value = parsed[name];
        return value.isString() ? value.toString() : juce::String();
    };
    const auto version = member ("version");
    if (! Version::isValid (version))
        return Problem::noVersion;
    answer.version = version;
    answer.downloadUrl = checkedWebAddress (member ("downloadUrl"));
    answer.releaseNotesUrl = checkedWebAddress (member ("releaseNotesUrl"));
    answer.sha256 = checkedSha256 (member ("sha256"));
    return {};
}

} // namespace lorikeet::update
