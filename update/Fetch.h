#pragma once

#include <juce_core/juce_core.h>

#include "update/LatestAnswer.h"

namespace lorikeet::update
{

/** Asks the update server for the latest version: one HTTPS GET, nothing
    about the user sent but the program's name and version.

    Only https:// is spoken and no redirect is followed; the answer must come
    with status 200, within the time-out all told (a server that trickles
    cannot hold it longer), and be at most maxAnswerBytes (the transfer stops
    there). Any thread; the call blocks until it is over. */
struct Fetch
{
    /** The maker's update server and the path it answers. */
    static constexpr const char* latestAddress = "https://fernhollow.com/api/lorikeet/latest";
    static constexpr int defaultTimeoutMs = 8000;
    static constexpr size_t maxAnswerBytes = 16 * 1024;

    /** The text of a fetch that was cancelled (Lorikeet is quitting). */
    static constexpr const char* cancelled = "The update check was stopped.";

    /** Fetches and reads the answer into `answer`; returns empty on success,
        else the Problem text (or `cancelled`). `trustedCertificates`, a PEM
        file, replaces the system's certificate authorities: for tests only. */
    static juce::String latest (const juce::String& address, LatestAnswer& answer, int timeoutMs = defaultTimeoutMs,
                                const juce::File& trustedCertificates = {});

    /** Ends every fetch now running, on any thread, at once (each returns
        `cancelled`); later fetches run as usual. */
    static void cancelAll();

    /** How many fetches are talking to a server right now. */
    static int inFlight();

    /** While one of these lives, every fetch is cancelled, running or just
        starting (Lorikeet is quitting). */
    struct RefuseAll
    {
        RefuseAll();
        ~RefuseAll();
        RefuseAll (const RefuseAll&) = delete;
        RefuseAll& operator= (const RefuseAll&) = delete;
    };
};

} // namespace lorikeet::update
