#pragma once

#include <initializer_list>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "support/Tools.h"

namespace lorikeet::tagtest
{

/** Runs ffmpeg with these arguments into `out`; fails the test when it fails. */
inline bool ffmpegMake (const juce::StringArray& extra, const juce::File& out)
{
    juce::StringArray args { "/usr/bin/ffmpeg", "-v", "error", "-y" };
    args.addArray (extra);
    args.add (out.getFullPathName());
    const auto r = ::test::run (args, true);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    return r.exitCode == 0;
}

/** A property of a judge's JSON answer as text. */
inline juce::String prop (const juce::var& v, const char* key)
{
    return v.getProperty (key, {}).toString();
}

/** Bytes written out one by one. */
inline juce::MemoryBlock bytesOf (std::initializer_list<int> values)
{
    juce::MemoryBlock b;
    for (auto v : values)
    {
        const char c = (char) v;
        b.append (&c, 1);
    }
    return b;
}

} // namespace lorikeet::tagtest
