#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** The one line that says what the last command did or what to do next.
    Refusals are plain news; failures are errors. Message thread only. */
class StatusLine
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void statusChanged() = 0;
    };

    void setListener (Listener* l) noexcept { listener = l; }

    void set (const juce::String& newText, bool isError = false)
    {
        line = newText;
        error = isError;
        if (listener != nullptr)
            listener->statusChanged();
    }

    const juce::String& text() const noexcept { return line; }
    bool isError() const noexcept { return error; }

private:
    juce::String line;
    bool error = false;
    Listener* listener = nullptr;
};

} // namespace lorikeet
