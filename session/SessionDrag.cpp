/*
 * Writes part of the tape as a 24-bit WAV file into a drag folder, so the user can drag it out to
 * other programs. writeSelectionForDrag, writeTrackForDrag and writeMixForDrag each check
 * availability and choose a scope, a frame range and a file name. They then hand over to
 * renderForDrag, which calls prepareDragFolder (length limit, folder, removal of old files, disk
 * space) and then saveMix on the calling thread with no progress. Each refusal goes through
 * refuseDrag, which sets an error status and returns a DragFile with no file and the reason.
 */
#include "render/OfflineRender.h"
#include "session/Session.h"
#include "settings/Folders.h"

namespace lorikeet
{

juce::String Session::dragFileName (const juce::String& takeName, double startSeconds, double endSeconds)
{
    const auto time = [] (double seconds)
    {
        // The time is rounded down to tenths, and the tiny addition absorbs floating-point error;
        // negative times count as 0. For example, 125.37 s gives 1253 tenths, which is 2 minutes
        // plus (1253 - 1200) / 10 = 5.3, written "2m5.3s".
        const double tenths = std::floor (std::max (seconds, 0.0) * 10.0 + 0.000001);
        const auto minutes = (int64_t) (tenths / 600.0);
        return juce::String (minutes) + "m" + juce::String ((tenths - (double) minutes * 600.0) / 10.0, 1) + "s";
    };
    return juce::File::createLegalFileName (takeName + " " + time (startSeconds) + " - " + time (endSeconds)) + ".wav";
}

void Session::cleanDragFolder (const juce::File& folder, juce::Time now)
{
    // Only .wav files directly in the folder that are more than an hour old are deleted; a failed
    // delete is ignored.
    const auto hourAgo = now - juce::RelativeTime::hours (1.0);
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.wav", juce::File::findFiles))
        if (entry.getModificationTime() < hourAgo)
            entry.getFile().deleteFile();
}

Session::DragFile Session::refuseDrag (const juce::String& why)
{
    setStatus (why, true);
    return DragFile { {}, why };
}

Session::DragFile Session::prepareDragFolder (int64_t frames, const juce::String& fileName)
{
    // The limit is in frames: maxDragSeconds times the deck rate.
    if (frames > (int64_t) (maxDragSeconds * doc.deckRate()))
        return refuseDrag ("Too long to drag - use SAVE");

    const auto folder = Folders::dragFolder();
    if (! folder.createDirectory())
        return refuseDrag ("Lorikeet can't make its folder for dragged files: " + folder.getFullPathName());
    cleanDragFolder (folder, juce::Time::getCurrentTime());

    // 24-bit stereo, with room to spare for the header and the disk's own needs.
    const auto needed = frames * 2 * 3 + (int64_t) 16 * 1024 * 1024;
    if (folder.getBytesFreeOnVolume() < needed)
        return refuseDrag ("There is not enough free disk space to drag this out - use SAVE to write it elsewhere.");
    return { folder.getChildFile (fileName), {} };
}

Session::DragFile Session::renderForDrag (const TapeState& tape, MixRenderer::Scope scope, int trackId,
                                          FrameRange range, const juce::String& fileName)
{
    const auto target = prepareDragFolder (range.length(), fileName);
    if (target.error.isNotEmpty())
        return target;
    SaveOptions options;
    options.format = SaveOptions::wav24;
    // The render runs here, without a progress callback, so the drag waits for the whole file.
    const auto error = saveMix (tape, scope, trackId, range, target.file, options, {});
    if (error.isNotEmpty())
        return refuseDrag (error);
    setStatus ("Dragging " + target.file.getFileName() + " - drop it in a folder, or on a track in your audio editor.");
    return { target.file, {} };
}

Session::DragFile Session::writeSelectionForDrag()
{
    const auto answer = availability (Command::dragOut);
    if (! answer.enabled)
        return refuseDrag (answer.reason);

    const auto selection = doc.selection();
    const double rate = doc.deckRate();
    const auto* current = doc.currentTrackPtr();
    // The name falls back from the take name, to the tape name, to "Selection".
    auto takeName = current != nullptr ? current->takeName : juce::String();
    if (takeName.isEmpty())
        takeName = doc.tapeName().isNotEmpty() ? doc.tapeName() : juce::String ("Selection");
    // In multitrack mode a selection drags the full mix across every track; the track id 0 is not
    // used for that scope.
    const auto scope = doc.multitrack() ? MixRenderer::Scope::fullMix : MixRenderer::Scope::firstTake;
    return renderForDrag (
        *doc.tape(), scope, 0, selection.frames(),
        dragFileName (takeName, (double) selection.start.frames / rate, (double) selection.end.frames / rate));
}

Session::DragFile Session::writeTrackForDrag (int trackIndex)
{
    const auto snapshot = doc.tape();
    // The index is checked against this snapshot, and the same snapshot is rendered, so the track
    // cannot change in between.
    if (trackIndex < 0 || trackIndex >= (int) snapshot->tracks.size())
        return refuseDrag ("There is no such track.");
    const auto& track = snapshot->tracks[(size_t) trackIndex];

    // Recording, loading or busy: the same refusals as any drag out.
    const auto answer = availability (Command::dragWhole);
    if (! answer.enabled)
        return refuseDrag (answer.reason);

    const auto range = track.extent (snapshot->rate);
    if (! track.hasKeptAudio() || range.length() < 1)
        return refuseDrag (track.name + " has nothing on it.");

    // The file is named after the track, and also the take when the take has a name.
    const auto name =
        juce::File::createLegalFileName (track.takeName.isNotEmpty() ? track.name + " - " + track.takeName : track.name)
        + ".wav";
    return renderForDrag (*snapshot, MixRenderer::Scope::oneTrack, track.id, range, name);
}

Session::DragFile Session::writeMixForDrag()
{
    const auto answer = availability (Command::dragWhole);
    if (! answer.enabled)
        return refuseDrag (answer.reason);

    const auto snapshot = doc.tape();
    const auto range = snapshot->extent();
    if (! snapshot->hasAudio() || range.length() < 1)
        return refuseDrag ("The tape is empty.");

    const auto name = juce::File::createLegalFileName (
                          (doc.tapeName().isNotEmpty() ? doc.tapeName() : juce::String ("Lorikeet mix")) + " (mix)")
                      + ".wav";
    return renderForDrag (*snapshot, MixRenderer::Scope::fullMix, 0, range, name);
}

} // namespace lorikeet
