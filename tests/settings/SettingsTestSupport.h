#pragma once

// Helpers for the settings tests: a private temporary folder, and a scoped
// change of environment variables (HOME, XDG_*) that the framework reads each
// time it resolves a per-user folder.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace lorikeet::test
{

class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("lorikeet-settings-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const { return folder; }
    juce::File operator/ (const juce::String& relative) const { return folder.getChildFile (relative); }

private:
    juce::File folder;
};

/** Sets or unsets environment variables and puts them back on destruction. */
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->second)
                ::setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv (it->first.c_str());
        }
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    void set (const std::string& name, const juce::String& value)
    {
        remember (name);
        ::setenv (name.c_str(), value.toRawUTF8(), 1);
    }

    void unset (const std::string& name)
    {
        remember (name);
        ::unsetenv (name.c_str());
    }

    /** HOME at `home`, and none of the XDG folder variables. */
    void useHome (const juce::File& home)
    {
        set ("HOME", home.getFullPathName());
        unset ("XDG_CONFIG_HOME");
        unset ("XDG_DATA_HOME");
    }

private:
    void remember (const std::string& name)
    {
        const char* old = ::getenv (name.c_str());
        saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace lorikeet::test
