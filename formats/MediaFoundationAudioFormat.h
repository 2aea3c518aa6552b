#pragma once
#include <juce_audio_formats/juce_audio_formats.h>
namespace lorikeet { void registerMediaFoundation (juce::AudioFormatManager& manager); }
