#pragma once

namespace lorikeet
{

/** How a recording behaves, handed to the recorder when it starts (or when a
    standby becomes a recording). */
struct RecordSettings
{
    bool autoRecord = false;       // AUTO REC: wait for the sound to start
    float thresholdDb = -50.0f;    // what counts as sound, dBFS
    double stopAfterSilence = 0.0; // seconds of silence after sound that end the recording; 0 = never
    double keepBefore = 0.5;       // seconds AUTO REC keeps before the sound
};

} // namespace lorikeet
