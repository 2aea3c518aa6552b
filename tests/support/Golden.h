#pragma once

// Golden files: text a test makes, compared byte for byte with a file kept
// beside the test's sources. With LORIKEET_REGENERATE_GOLDEN=1 in the
// environment the test writes what it made over the golden file instead (and
// that check passes); review the difference before committing it.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>

namespace test
{

inline bool regeneratingGolden()
{
    const char* value = std::getenv ("LORIKEET_REGENERATE_GOLDEN");
    return value != nullptr && std::strcmp (value, "1") == 0;
}

/** `actual` equals the golden file's bytes (as UTF-8); the failure names the
    file and the first line that differs. */
inline ::testing::AssertionResult matchesGolden (const juce::File& golden, const juce::String& actual)
{
    if (regeneratingGolden())
    {
        if (golden.getParentDirectory().createDirectory().failed()
            || ! golden.replaceWithData (actual.toRawUTF8(), actual.getNumBytesAsUTF8()))
            return ::testing::AssertionFailure() << "could not write " << golden.getFullPathName();
        return ::testing::AssertionSuccess();
    }

    juce::MemoryBlock bytes;
    if (! golden.loadFileAsData (bytes))
        return ::testing::AssertionFailure()
               << golden.getFullPathName() << " is missing (LORIKEET_REGENERATE_GOLDEN=1 writes it)";
    const auto expected = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    if (expected == actual)
        return ::testing::AssertionSuccess();

    juce::StringArray want, got;
    want.addTokens (expected, "\n", {});
    got.addTokens (actual, "\n", {});
    int line = 0;
    while (line < want.size() && line < got.size() && want[line] == got[line])
        ++line;
    return ::testing::AssertionFailure()
           << "differs from " << golden.getFullPathName() << " at line " << (line + 1)
           << "\n  golden: " << want[line].trimEnd().toStdString()
           << "\n  made:   " << got[line].trimEnd().toStdString()
           << "\n(LORIKEET_REGENERATE_GOLDEN=1 rewrites the golden file from what the test makes)";
}

} // namespace test
