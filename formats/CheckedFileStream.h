#pragma once

#include <memory>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** A file output stream that knows whether the file really holds what was
    written. The plain file stream reports a failed write but not a short one
    (a disk that fills during its last flush loses bytes silently); this one
    remembers how far into the file every write meant to reach and checks the
    file against it. The file is started afresh (truncated) when opened. */
class CheckedFileStream final : public juce::OutputStream
{
public:
    /** What the stream saw; it outlives the stream, for writers that own and
        delete their stream when they close. */
    struct Outcome
    {
        bool ok = true;
        juce::int64 end = 0;
        juce::File file;

        /** Every call went through and the file holds every byte written. */
        bool reachedDisk() const { return ok && file.getSize() >= end; }
    };

    explicit CheckedFileStream (const juce::File& file, size_t bufferSize = 16384);
    ~CheckedFileStream() override;

    bool openedOk() const noexcept;

    /** Flushes, then reachedDisk(). */
    [[nodiscard]] bool wroteEverything();

    std::shared_ptr<const Outcome> outcome() const noexcept { return state; }

    void flush() override;
    bool setPosition (juce::int64 position) override;
    juce::int64 getPosition() override;
    bool write (const void* data, size_t numBytes) override;

private:
    bool note (bool fine) noexcept;

    juce::FileOutputStream stream;
    std::shared_ptr<Outcome> state;
};

} // namespace lorikeet
