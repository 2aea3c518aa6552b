#pragma once

#include "engine/MixRenderer.h"
#include "formats/AudioWriter.h"
#include "model/Tape.h"

namespace lorikeet
{

/** Writes what the tape sounds like over `range` (timeline frames) to a file:
    the one-take deck's take, the whole mix, or one track (a stem). Renders
    with a fresh renderer, writes a work file beside the target and moves it
    into place only when everything succeeded. Empty on success. Job thread. */
[[nodiscard]] juce::String saveMix (const TapeState& tape, MixRenderer::Scope scope, int trackId, FrameRange range,
                                    const juce::File& file, const SaveOptions& options, const WriteProgress& progress);

/** The work file a save writes first: "Song.lorikeet-part.mp3" for "Song.mp3". */
juce::File workFileFor (const juce::File& target);

/** The rate the tape is rendered at for saving in this scope. */
double renderRateForSave (const TapeState& tape, MixRenderer::Scope scope);

} // namespace lorikeet
