#pragma once

#include <memory>

#include "model/Tape.h"

namespace lorikeet
{

/** A 75-second stereo beat with chords at 48 kHz: clearly audible, never silent. */
std::shared_ptr<Take> makePlaybackCheckTake();

/** The tape the playback check plays: one track holding the test take at -60 dB
    (take gain in simple mode, master volume in advanced mode). */
TapeState makePlaybackCheckTape (bool advanced);

} // namespace lorikeet
