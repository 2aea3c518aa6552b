#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet::update
{

/** What the check says when it could not get a usable answer. */
struct Problem
{
    static constexpr const char* couldNotReach = "The update server could not be reached. Are you online?";
    static constexpr const char* notExpected = "The update server's answer is not what Lorikeet expects.";
    static constexpr const char* tookTooLong = "The update server took too long to answer.";
    static constexpr const char* couldNotRead = "The update server's answer could not be read.";
    static constexpr const char* noVersion = "The update server's answer has no version number.";
};

/** The update server's answer, as read and checked: the latest version and,
    when they passed their checks, where to get it, what is new in it and the
    installer's SHA-256. What failed a check is left empty. */
struct LatestAnswer
{
    juce::String version;
    juce::String downloadUrl;
    juce::String releaseNotesUrl;
    juce::String sha256;

    /** Deeper nesting of arrays and objects is refused unread. */
    static constexpr int maxNesting = 4;
    /** Longer web addresses are dropped. */
    static constexpr int maxWebAddressBytes = 2048;

    /** Reads an answer's bytes into `answer`: empty when it holds a usable
        version, else the Problem text (NUL bytes, text that is not UTF-8,
        nesting deeper than maxNesting, not a JSON object: couldNotRead; no
        valid "version" text: noVersion). */
    static juce::String read (const void* data, size_t size, LatestAnswer& answer);

    /** How deeply arrays and objects nest in JSON text, brackets inside
        strings (double- or single-quoted) not counted. */
    static int nestingDepth (const char* text, size_t size);

    /** The address when it may be offered: an https:// address of at most
        maxWebAddressBytes that names a host, with no user name and only
        printable ASCII characters; else empty. */
    static juce::String checkedWebAddress (const juce::String& address);

    /** The digest when it is exactly 64 hexadecimal digits, else empty. */
    static juce::String checkedSha256 (const juce::String& digest);
};

} // namespace lorikeet::update
