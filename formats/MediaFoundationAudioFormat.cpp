#include "formats/MediaFoundationAudioFormat.h"
namespace lorikeet { void registerMediaFoundation (juce::AudioFormatManager&) {} }
