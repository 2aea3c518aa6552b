#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet::cli
{

/** Where a subcommand's words go. Results go to standard output: a line of
    text each, or with --json one JSON object per line. What happens on the
    way (status lines, warnings) goes to standard error, and so does the
    progress bar, which is drawn only when standard error is a terminal. */
class Reporter
{
public:
    explicit Reporter (bool json);
    ~Reporter();

    bool isJson() const noexcept { return json; }

    /** A result in text form (ignored with --json). */
    void text (const juce::String& line);
    /** A result as one JSON object (ignored without --json). */
    void object (const juce::var& value);
    /** A line on standard error (the progress bar is cleared first). */
    void note (const juce::String& line);

    /** Draws "label [#####-----] 42 %" in place, at most ten times a second. */
    void progress (const juce::String& label, double fraction);
    /** Takes the progress bar away. */
    void endProgress();

    /** Whether standard error is a terminal (so a progress bar is drawn). */
    bool drawsProgress() const noexcept { return terminal; }

private:
    void write (int fd, const juce::String& line);

    const bool json;
    const bool terminal;
    bool barShown = false;
    juce::uint32 lastDrawn = 0;
    juce::String lastBar;
};

/** Makes a JSON object from name/value pairs as they come. */
class JsonObject
{
public:
    JsonObject() : object (new juce::DynamicObject()) {}
    JsonObject& set (const juce::Identifier& name, const juce::var& value)
    {
        object->setProperty (name, value);
        return *this;
    }
    juce::var get() const { return juce::var (object.get()); }
    operator juce::var() const { return get(); }

private:
    juce::DynamicObject::Ptr object;
};

} // namespace lorikeet::cli
