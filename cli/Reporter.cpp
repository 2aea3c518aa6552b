/*
 * Sends results to standard output and status lines to standard error, and draws a one-line
 * progress bar in place on standard error when that is a terminal. Each output path (text, object,
 * note and the destructor) calls endProgress first, so a finished line never lands inside a
 * half-drawn bar. progress and endProgress share barShown and lastBar: progress throttles redraws
 * to redrawMs and skips a bar identical to the last, and endProgress erases the line and resets
 * both so the next bar draws at once.
 */
#include "cli/Reporter.h"

#include <unistd.h>

namespace lorikeet::cli
{

namespace
{
constexpr int barWidth = 30;
constexpr juce::uint32 redrawMs = 100;
} // namespace

// Whether standard error is a terminal is checked once here; a redirected stream gets no bar for
// the Reporter's whole life.
Reporter::Reporter (bool asJson) : json (asJson), terminal (isatty (STDERR_FILENO) == 1) {}

Reporter::~Reporter()
{
    endProgress();
}

void Reporter::write (int fd, const juce::String& line)
{
    const auto bytes = (line + "\n").toStdString();
    size_t done = 0;
    while (done < bytes.size())
    {
        // ::write may take only part of the bytes, so the loop resumes from done until the whole
        // line, newline included, is out.
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return; // a closed pipe: nobody reads what follows
        done += (size_t) n;
    }
}

void Reporter::text (const juce::String& line)
{
    if (json)
        return;
    endProgress();
    write (STDOUT_FILENO, line);
}

void Reporter::object (const juce::var& value)
{
    if (! json)
        return;
    endProgress();
    write (STDOUT_FILENO, juce::JSON::toString (value, true));
}

void Reporter::note (const juce::String& line)
{
    endProgress();
    write (STDERR_FILENO, line);
}

void Reporter::progress (const juce::String& label, double fraction)
{
    if (! terminal)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    // The throttle applies only while a bar is on screen, so the first bar after endProgress is
    // drawn immediately.
    if (barShown && now - lastDrawn < redrawMs)
        return;
    lastDrawn = now;

    const double f = juce::jlimit (0.0, 1.0, fraction);
    // For example, 0.42 gives roundToInt (12.6) = 13 '#' and 17 '-' in the 30-wide bar, labelled
    // 42 %.
    const int filled = juce::roundToInt (f * barWidth);
    auto bar = "\r" + label.substring (0, 40) + " [" + juce::String::repeatedString ("#", filled)
               + juce::String::repeatedString ("-", barWidth - filled) + "] "
               + juce::String (juce::roundToInt (f * 100.0)) + " %\x1b[K";
    // A bar equal to the last one drawn is not written again, which saves terminal writes when the
    // fraction moves by less than one step.
    if (bar == lastBar)
        return;
    lastBar = bar;
    barShown = true;
    const auto bytes = bar.toStdString();
    (void) ! ::write (STDERR_FILENO, bytes.data(), bytes.size()); // a bar that cannot be drawn is no loss
}

void Reporter::endProgress()
{
    if (! barShown)
        return;
    barShown = false;
    lastBar.clear();
    // "\r" returns to column 0 and ESC [K erases to the end of the line; sizeof minus one leaves
    // out the terminating zero.
    static const char clear[] = "\r\x1b[K";
    (void) ! ::write (STDERR_FILENO, clear, sizeof (clear) - 1); // as above
}

} // namespace lorikeet::cli
