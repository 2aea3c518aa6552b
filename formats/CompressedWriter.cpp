#include "formats/CompressedWriter.h"
namespace lorikeet {
juce::String writeCompressed (const WriteSource&, const juce::File&, const SaveOptions& o, const WriteProgress&)
{ return o.format == SaveOptions::mp3 ? "MP3 stub" : "AAC stub"; } }
