#pragma once

#include "formats/AudioWriter.h"

namespace lorikeet
{

/** Writes MP3 or AAC (.m4a) through the lossy encoder: resampled to the
    rate the encoder takes, converted to 16-bit (dithered when asked). Empty on
    success; the partial file is left for the caller to delete. */
[[nodiscard]] juce::String writeCompressed (const WriteSource& source, const juce::File& target,
                                            const SaveOptions& options, const WriteProgress& progress);

} // namespace lorikeet
