/*
 * Performs one blocking HTTPS GET through libcurl into a Transfer that both callbacks share. It
 * then turns curl's result, the HTTP status and LatestAnswer::read into the returned text.
 * cancelAll() bumps a generation that each fetch recorded at its start, and each live RefuseAll
 * raises `refusing`. The progress callback checks both and aborts the transfer when either says to
 * stop.
 */
#include "update/Fetch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "update/Version.h"

namespace lorikeet::update
{

namespace
{
// Bumped by cancelAll(); a fetch that sees it move ends.
std::atomic<std::uint64_t> cancelGeneration { 0 };
// How many RefuseAll are alive.
std::atomic<int> refusing { 0 };
std::atomic<int> fetching { 0 };

struct Transfer
{
    juce::MemoryBlock body;
    bool tooLong = false;
    std::uint64_t generation = 0;

    // Cancelled while any RefuseAll lives, or once cancelAll() has run since the fetch began:
    // generation 3 recorded, counter now 4.
    bool isCancelled() const { return refusing.load() > 0 || cancelGeneration.load() != generation; }
};

size_t receive (char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*> (user);
    const auto bytes = size * count;
    // Checked before appending, so the body never passes maxAnswerBytes: with 16384 allowed, 16000
    // held and a 500-byte chunk, the chunk is refused and tooLong set.
    if (transfer.body.getSize() + bytes > Fetch::maxAnswerBytes)
    {
        transfer.tooLong = true;
        return 0; // anything but `bytes` ends the transfer
    }
    transfer.body.append (data, bytes);
    return bytes;
}

int progress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Nonzero makes curl stop with CURLE_ABORTED_BY_CALLBACK, reported as `cancelled`.
    return static_cast<Transfer*> (user)->isCancelled() ? 1 : 0;
}

struct EasyDeleter
{
    void operator() (CURL* curl) const { curl_easy_cleanup (curl); }
};
struct ListDeleter
{
    void operator() (curl_slist* list) const { curl_slist_free_all (list); }
};

struct InFlight
{
    InFlight() { ++fetching; }
    ~InFlight() { --fetching; }
};
} // namespace

juce::String Fetch::latest (const juce::String& address, LatestAnswer& answer, int timeoutMs,
                            const juce::File& trustedCertificates)
{
    answer = {};
    static std::once_flag curlReady;
    std::call_once (curlReady, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });

    Transfer transfer;
    transfer.generation = cancelGeneration.load();
    // A fetch started under a RefuseAll ends before any connection is opened.
    if (transfer.isCancelled())
        return cancelled;

    std::unique_ptr<CURL, EasyDeleter> curl (curl_easy_init());
    if (curl == nullptr)
        return Problem::couldNotReach;
    std::unique_ptr<curl_slist, ListDeleter> headers (curl_slist_append (nullptr, "Accept: application/json"));
    const auto agent = "Lorikeet/" + Version::ofThisProgram();
    // Zero or negative becomes 1 ms, since 0 would mean no limit to curl.
    const auto timeout = (long) juce::jmax (1, timeoutMs);

    auto* c = curl.get();
    curl_easy_setopt (c, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A 3xx reply is returned as it is and then fails the status 200 check below.
    curl_easy_setopt (c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (c, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt (c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    // An answer that announces too large a length is refused early with FILESIZE_EXCEEDED;
    // receive() covers answers sent without one.
    curl_easy_setopt (c, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) maxAnswerBytes);
    curl_easy_setopt (c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (trustedCertificates != juce::File())
    {
        curl_easy_setopt (c, CURLOPT_CAINFO, trustedCertificates.getFullPathName().toRawUTF8());
        // With a test file given, only that file's authorities are used, not a directory as well.
        curl_easy_setopt (c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt (c, CURLOPT_USERAGENT, agent.toRawUTF8());
    curl_easy_setopt (c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt (c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt (c, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; without this the cancel check would never run.
    curl_easy_setopt (c, CURLOPT_NOPROGRESS, 0L);

    CURLcode result;
    {
        // Scoped so that inFlight() counts only the time spent inside curl_easy_perform.
        InFlight counted;
        result = curl_easy_perform (c);
    }

    long status = 0;
    curl_easy_getinfo (c, CURLINFO_RESPONSE_CODE, &status);
    switch (result)
    {
        case CURLE_OK: break;
        case CURLE_ABORTED_BY_CALLBACK: return cancelled;
        case CURLE_FILESIZE_EXCEEDED: return Problem::notExpected;
        // Write errors come from receive() refusing data; tooLong separates an oversized answer
        // from other write failures.
        case CURLE_WRITE_ERROR: return transfer.tooLong ? Problem::notExpected : Problem::couldNotRead;
        case CURLE_OPERATION_TIMEDOUT:
        {
            // Out of time once the secure connection stood: the server is slow; before: not there.
            curl_off_t connected = 0;
            curl_easy_getinfo (c, CURLINFO_APPCONNECT_TIME_T, &connected);
            return connected > 0 ? Problem::tookTooLong : Problem::couldNotReach;
        }
        // A status means the server answered; none means it was never reached.
        default: return status > 0 ? Problem::couldNotRead : Problem::couldNotReach;
    }
    // Checked again after success, because a cancel after the last progress callback would
    // otherwise go unnoticed.
    if (transfer.isCancelled())
        return cancelled;
    if (status != 200) // a redirect, an error page
        return Problem::couldNotRead;
    return LatestAnswer::read (transfer.body.getData(), transfer.body.getSize(), answer);
}

void Fetch::cancelAll()
{
    ++cancelGeneration;
}

int Fetch::inFlight()
{
    return fetching.load();
}

Fetch::RefuseAll::RefuseAll()
{
    ++refusing;
}

Fetch::RefuseAll::~RefuseAll()
{
    --refusing;
}

} // namespace lorikeet::update
