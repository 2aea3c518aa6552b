#include "render/OfflineRender.h"

#include <cstdio>

#include "formats/SongTagWriters.h"

namespace lorikeet
{

namespace
{
constexpr int renderBlock = 4096;
}

juce::File workFileFor (const juce::File& target)
{
    return target.getSiblingFile (target.getFileNameWithoutExtension() + ".lorikeet-part" + target.getFileExtension());
}

double renderRateForSave (const TapeState& tape, MixRenderer::Scope scope)
{
    if (scope == MixRenderer::Scope::firstTake && ! tape.tracks.empty() && tape.tracks[0].hasTake())
        return tape.tracks[0].take->sampleRate;
    return tape.rate;
}

juce::String saveMix (const TapeState& tape, MixRenderer::Scope scope, int trackId, FrameRange range,
                      const juce::File& file, const SaveOptions& options, const WriteProgress& progress)
{
    auto renderer = std::make_shared<MixRenderer>();
    const double rate = renderRateForSave (tape, scope);
    renderer->prepare (rate, renderBlock);

    // The master strip delays the mix by the tape path's base delay: run
    // that far ahead so frame 0 of the file is the tape at the range start.
    const int preRoll = scope == MixRenderer::Scope::fullMix ? renderer->masterDelay() : 0;

    if (range.length() < 1)
        return "There is nothing to save: the take is empty.";

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return "The folder could not be made: " + folder.getFullPathName();

    const auto work = workFileFor (file);
    work.deleteFile();

    auto primed = std::make_shared<bool> (false);
    WriteSource source;
    source.sampleRate = rate;
    source.numChannels = 2;
    source.length = range.length();
    source.pull =
        [renderer, primed, &tape, scope, trackId, preRoll, start = range.start] (int64_t p, int n, float* const* out)
    {
        if (! *primed)
        {
            std::vector<float> l ((size_t) renderBlock), r ((size_t) renderBlock);
            for (int done = 0; done < preRoll; done += renderBlock)
            {
                const int m = std::min (renderBlock, preRoll - done);
                renderer->render (tape, scope, trackId, start + done, m, l.data(), r.data());
            }
            *primed = true;
        }
        for (int k = 0; k < n; k += renderBlock)
        {
            const int m = std::min (renderBlock, n - k);
            renderer->render (tape, scope, trackId, start + preRoll + p + k, m, out[0] + k, out[1] + k);
        }
        return true;
    };

    const auto error = writeAudio (source, work, options, progress);
    if (error.isNotEmpty())
    {
        work.deleteFile();
        return error;
    }

    // MP3, AAC and FLAC get their tags now; WAV and Ogg carry theirs from the
    // writer. The tagged file is what was asked for: when the tags cannot be
    // written (a disk that fills now, say), nothing takes the target's place.
    if (! tagsAreEmpty (options.tags))
    {
        juce::String tagError;
        if (options.format == SaveOptions::mp3)
            tagError = writeId3 (work, options.tags);
        else if (options.format == SaveOptions::aac)
            tagError = writeMp4Tags (work, options.tags);
        else if (options.format == SaveOptions::flac16 || options.format == SaveOptions::flac24)
            tagError = writeFlacTags (work, options.tags);
        if (tagError.isNotEmpty())
        {
            work.deleteFile();
            return tagError + " " + file.getFileName() + " was not saved.";
        }
    }

    // rename() replaces the target in one step: the old file stays whole until
    // the new one takes its name.
    if (std::rename (work.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        work.deleteFile();
        return "The file could not be put in place - is it open in another program? " + file.getFullPathName();
    }
    return {};
}

} // namespace lorikeet
