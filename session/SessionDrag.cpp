#include "render/OfflineRender.h"
#include "session/Session.h"
#include "settings/Folders.h"

namespace lorikeet
{

juce::String Session::dragFileName (const juce::String& takeName, double startSeconds, double endSeconds)
{
    const auto time = [] (double seconds)
    {
        const double tenths = std::floor (std::max (seconds, 0.0) * 10.0 + 0.000001);
        const auto minutes = (int64_t) (tenths / 600.0);
        return juce::String (minutes) + "m" + juce::String ((tenths - (double) minutes * 600.0) / 10.0, 1) + "s";
    };
    return juce::File::createLegalFileName (takeName + " " + time (startSeconds) + " - " + time (endSeconds)) + ".wav";
}

void Session::cleanDragFolder (const juce::File& folder, juce::Time now)
{
    const auto hourAgo = now - juce::RelativeTime::hours (1.0);
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.wav", juce::File::findFiles))
        if (entry.getModificationTime() < hourAgo)
            entry.getFile().deleteFile();
}

Session::DragFile Session::writeSelectionForDrag()
{
    const auto refuse = [this] (const juce::String& why)
    {
        setStatus (why, true);
        return DragFile { {}, why };
    };

    const auto answer = availability (Command::dragOut);
    if (! answer.enabled)
        return refuse (answer.reason);

    const auto selection = doc.selection();
    const double rate = doc.deckRate();
    if (selection.length() > (int64_t) (maxDragSeconds * rate))
        return refuse ("Too long to drag - use SAVE");

    const auto folder = Folders::dragFolder();
    if (! folder.createDirectory())
        return refuse ("Lorikeet can't make its folder for dragged files: " + folder.getFullPathName());
    cleanDragFolder (folder, juce::Time::getCurrentTime());

    // 24-bit stereo, with room to spare for the header and the disk's own needs.
    const auto needed = selection.length() * 2 * 3 + (int64_t) 16 * 1024 * 1024;
    if (folder.getBytesFreeOnVolume() < needed)
        return refuse ("There is not enough free disk space to drag this out - use SAVE to write it elsewhere.");

    const auto snapshot = doc.tape();
    const auto* current = doc.currentTrackPtr();
    auto takeName = current != nullptr ? current->takeName : juce::String();
    if (takeName.isEmpty())
        takeName = doc.tapeName().isNotEmpty() ? doc.tapeName() : juce::String ("Selection");
    const auto file = folder.getChildFile (
        dragFileName (takeName, (double) selection.start.frames / rate, (double) selection.end.frames / rate));

    SaveOptions options;
    options.format = SaveOptions::wav24;
    const auto scope = doc.multitrack() ? MixRenderer::Scope::fullMix : MixRenderer::Scope::firstTake;
    const auto error = saveMix (*snapshot, scope, 0, selection.frames(), file, options, {});
    if (error.isNotEmpty())
        return refuse (error);

    setStatus ("Dragging " + file.getFileName() + " - drop it in a folder, or on a track in your audio editor.");
    return { file, {} };
}

} // namespace lorikeet
