/*
 * Implements what both deck faces share. It builds and wires the piano and small keys, and runs a
 * timer tick that copies session state into the meters, counter, key lamps, enabled states, status
 * line and title. It also handles keyboard shortcuts, the quit check, file choosers, drag and
 * drop, the static face painted through a cached layer, and the menus and panels the keys open. A
 * face supplies its Layout, extra focusable controls and the tickFace, paintFaceStatic and
 * layOutFace hooks, which tick, paintStatic and resized call last. Choosers, questions and desktop
 * opening go through the function members runChooser, ask and openWithDesktop, each guarded by a
 * SafePointer. A SoundServerWatch thread polls outputs, programs and volume, and the source box
 * reads its last answer under a mutex.
 */
#include "ui/deck/DeckBase.h"

#include <cmath>

#include "formats/AudioWriter.h"
#include "formats/SoundFileReaders.h"
#include "settings/Folders.h"
#include "settings/Formatting.h"
#include "ui/TapeLookAndFeel.h"
#include "ui/deck/DeckMenus.h"
#include "ui/deck/SourceList.h"
#include "ui/look/CachedLayer.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/look/SkinMenu.h"
#include "ui/panels/CallOut.h"
#include "ui/panels/CleanUpPanel.h"
#include "ui/panels/FxPanel.h"
#include "ui/panels/SongNamesPanel.h"
#include "ui/panels/TimerPanel.h"
#include "ui/widgets/KeyAccessibilityHandler.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
// Entry i names small key i; smallKeyTips follows the same order, and the constructor reads both
// for every i below numSmallKeys.
const char* const smallKeyNames[] = { "CUT",   "KEEP",     "NORMALIZE", "LOUDER",   "QUIETER", "REVERSE",
                                      "UNDO",  "REDO",     "ZOOM -",    "ZOOM +",   "FIT",     "SLOW + VERB",
                                      "ALBUM", "CLEAN UP", "TIMER",     "REC SETUP" };

// refreshTimerKey falls back to the TIMER entry here whenever no timer is set.
const char* const smallKeyTips[] = {
    "Take the selection out (Delete)",
    "Keep only the selection - the rest is greyed out, and can be dragged back (K)",
    "Set the volume: the loudest moment to -1 dBFS (N), or as loud as Spotify, YouTube or Apple Music play (LUFS)",
    "Turn the selection up 1 dB, Shift: 3 dB (Up arrow). Or drag the round handle on the selection.",
    "Turn the selection down 1 dB, Shift: 3 dB (Down arrow)",
    "Play the selection backwards; again turns it back (V)",
    "Undo (Ctrl+Z)",
    "Redo (Ctrl+Y)",
    "Zoom out (H)",
    "Zoom in (G)",
    "Show everything (F)",
    "Slowed + reverb: slow the take and put it in a hall - the usual settings as presets, heard at once",
    "A whole album in one take: find the gaps between the songs, and save each song as its own file",
    "Clean up the take: take out mains hum, clicks and crackle, and hiss",
    "Record at a set time, and stop at a set time or after so long",
    "How REC works: wait for sound, stop or split at silence, name the songs from what is playing, keep the seconds "
    "before REC, and REC from any program",
};

double nowSeconds()
{
    // A monotonic millisecond counter turned into seconds, so tick's differences are not upset by
    // changes to the wall clock.
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

/** The file with `extension` added when it does not end in it already. */
juce::File withExtension (const juce::File& chosen, const juce::String& extension)
{
    // The comparison ignores case: with ".wav", "song.WAV" is kept as chosen.
    if (chosen.getFileExtension().equalsIgnoreCase (extension))
        return chosen;
    // "song" becomes "song.wav" in the same folder, and "song.mp3" becomes "song.mp3.wav".
    return chosen.getSiblingFile (chosen.getFileName() + extension);
}

juce::String jobWords (JobKind kind)
{
    // One quit reason per running job kind; the four save kinds share the warning that the file is
    // not written.
    switch (kind)
    {
        case JobKind::saveTake:
        case JobKind::saveMix:
        case JobKind::saveAlbum:
        case JobKind::saveTape: return "Lorikeet is still saving: closing stops it, and the file is not written.";
        case JobKind::measureLoudness: return "Lorikeet is still measuring the loudness: closing stops it.";
        case JobKind::cleanUp: return "Lorikeet is still cleaning up the take: closing stops it.";
        case JobKind::openTape: return "Lorikeet is still opening a tape: closing stops it.";
    }
    // Reached only for a value outside the enum, giving an empty text.
    return {};
}
} // namespace

// The natural size is stored for setSize and for painting, so that the bottom screws find the
// corners.
DeckBase::DeckBase (Session& s, int naturalWidthIn, int naturalHeightIn, bool advanced)
    : session (s),
      advancedFace (advanced),
      width (naturalWidthIn),
      height (naturalHeightIn)
{
    // The face sizes itself once its own parts exist (resized() lays them out).
    // It holds the keyboard: its shortcuts work whatever was clicked, and Tab
    // goes round its controls (which a click never focuses).
    setWantsKeyboardFocus (true);
    // Tab and Shift+Tab move among the face's controls, in the order setFocusOrder gives.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setTitle (advanced ? "Lorikeet multitrack deck" : "Lorikeet deck");

    // Key i is made with its own index, which PianoKey::nameOf and the PianoKey constants refer
    // to.
    for (int i = 0; i < PianoKey::numKeys; ++i)
    {
        pianoKeys[(size_t) i] = std::make_unique<PianoKey> (i);
        addAndMakeVisible (*pianoKeys[(size_t) i]);
    }
    for (int i = 0; i < numSmallKeys; ++i)
    {
        smallKeys[(size_t) i] = std::make_unique<SmallKey> (smallKeyNames[i]);
        smallKeys[(size_t) i]->setTooltip (smallKeyTips[i]);
        smallKeys[(size_t) i]->setTitle (smallKeyNames[i]);
        addAndMakeVisible (*smallKeys[(size_t) i]);
    }
    // Displays never take the keyboard, so Tab passes over them.
    for (auto* c : std::initializer_list<juce::Component*> { &vuLeft, &vuRight, &counterDisplay, &cassette })
    {
        c->setWantsKeyboardFocus (false);
        addAndMakeVisible (c);
    }
    for (auto* c : std::initializer_list<juce::Component*> { &source, &fullLevel, &mode, &colors, &autoRec, &loop })
        addAndMakeVisible (c);
    // The badge intercepts no mouse clicks, so this runs for the keyboard or a screen reader; a
    // mouse click reaches mouseDown, which calls the same handler.
    badge.onClick = [this]
    {
        if (onBadgeClicked)
            onBadgeClicked (badgeArea());
    };
    addAndMakeVisible (badge);
    // True also delivers mouse downs on every child, so any click can hand the keyboard back.
    addMouseListener (&clickKeepsKeys, true);
    // AUTO REC, LOOP and REVERSE exist only on the advanced face; SLOW + VERB only on the simple
    // one.
    autoRec.setVisible (advanced);
    loop.setVisible (advanced);
    smallKeys[reverseKey]->setVisible (advanced);
    smallKeys[slowVerbKey]->setVisible (! advanced);
    refreshTimerKey(); // a key with a state from the start, for screen readers too

    source.setTooltip ("What Lorikeet records");
    source.setTitle ("Record from");
    mode.setTooltip ("Simple: one take. Advanced: tracks, a mixer and more. The take on track 1 is the same in both.");
    colors.setTooltip ("The deck's colors and finish: Silver, Walnut, Cherry, 8-Track and more - or your own color "
                       "files");
    autoRec.setTooltip ("Sound-activated: REC waits for sound and keeps half a second from before it. REC SETUP sets "
                        "when it stops by itself.");
    loop.setTooltip ("Play the selection round and round (L)");

    // The default chooser. Tests or owners may replace it, and every caller passes a callback that
    // copes with an empty File for a cancelled chooser.
    runChooser = [safe = juce::Component::SafePointer<DeckBase> (this)] (const ChooserRequest& request,
                                                                         std::function<void (const juce::File&)> done)
    {
        if (safe == nullptr)
            return;
        auto& self = *safe.getComponent();
        // When the chooser closes, the framework hands the keyboard back to
        // whatever held it as the chooser took it, and only later to the face
        // the callback below asks for: the face holds it from now, or Space
        // after a file opened through the LOAD key's menu would press LOAD.
        self.grabKeyboardFocus();
        // The chooser is kept as a member so it lives through the async launch; a new request
        // replaces any earlier one.
        self.chooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns);
        using FBC = juce::FileBrowserComponent;
        // A folder request picks directories; a save request asks before overwriting the typed
        // name; anything else opens an existing file.
        const int chooserFlags = request.folder   ? FBC::openMode | FBC::canSelectDirectories
                                 : request.saving ? FBC::saveMode | FBC::canSelectFiles | FBC::warnAboutOverwriting
                                                  : FBC::openMode | FBC::canSelectFiles;
        self.chooser->launchAsync (chooserFlags,
                                   [safe, done] (const juce::FileChooser& fc)
                                   {
                                       // If the face went while the chooser was open, `done` is
                                       // never called.
                                       if (safe == nullptr)
                                           return;
                                       safe->grabKeyboardFocus(); // back from the chooser's window
                                       done (fc.getResult());
                                   });
    };
    // Opens a file or folder with the desktop. Only a failure is reported, as a status error
    // naming `what`.
    openWithDesktop =
        [safe = juce::Component::SafePointer<DeckBase> (this)] (const juce::File& file, const juce::String& what)
    {
        if (safe == nullptr)
            return;
        safe->opener.open (file,
                           [safe, file, what] (const DesktopOpener::Outcome& outcome)
                           {
                               if (outcome.opened)
                                   return;
                               // The status is set later on the message thread through callAsync,
                               // after the outcome callback has returned.
                               juce::MessageManager::callAsync (
                                   [safe, file, what]
                                   {
                                       if (safe != nullptr)
                                           safe->session.setStatus (DesktopOpener::couldNotOpen (what, file), true);
                                   });
                           });
    };
    // The default question: a warning box with the given text, the yes label and Cancel. The
    // action runs only for yes, and only while the face still exists.
    ask = [safe = juce::Component::SafePointer<DeckBase> (this)] (const juce::String& message, const juce::String& yes,
                                                                  std::function<void()> action)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Lorikeet", message, yes, "Cancel",
                                            safe.getComponent(),
                                            juce::ModalCallbackFunction::create (
                                                [safe, action] (int result)
                                                {
                                                    if (result != 0 && safe != nullptr && action)
                                                        action();
                                                }));
    };

    // Wired last, once every key and control above exists.
    wireKeys();
}

DeckBase::~DeckBase()
{
    // Undoes the listener added in the constructor, and stops the timer so no tick runs while the
    // face is being torn down.
    removeMouseListener (&clickKeepsKeys);
    stopTimer();
}

//==============================================================================
// The keys

void DeckBase::wireKeys()
{
    // The REC tooltip is set by refreshRecTip, which tick calls again so it follows the pre-roll.
    auto& recKey = pianoKey (PianoKey::rec);
    refreshRecTip();
    recKey.onClick = [this] { session.recording().recKey(); };

    // Sets a key's tooltip and click together.
    const auto tip = [this] (int index, const char* text, std::function<void()> action)
    {
        pianoKey (index).setTooltip (text);
        pianoKey (index).onClick = std::move (action);
    };
    tip (PianoKey::play, "Play, or play the selection (Space)", [this] { session.play(); });
    tip (PianoKey::pause, "Hold playing or recording; press again to carry on (P)", [this] { session.pause(); });
    tip (PianoKey::stop, "Stop (Space while playing)", [this] { session.stop(); });
    tip (PianoKey::start, "Back to the start (Home)", [this] { session.goToStart(); });
    tip (PianoKey::end, "On to the end (End)", [this] { session.goToEnd(); });
    tip (PianoKey::load, "Open a sound file, a saved tape, or one of your earlier takes (Ctrl+O)",
         [this] { showLoadMenu(); });
    tip (PianoKey::save, "Save as WAV or MP3, with your edits (Ctrl+S)", [this] { showSaveMenu(); });
    // The advanced face offers a menu for the track or the tape; the simple face scraps track 0's
    // take at once.
    if (advancedFace)
        tip (PianoKey::eject, "Scrap the selected track's take, or the whole tape - Ctrl+Z brings it back",
             [this] { showEjectMenu(); });
    else
        tip (PianoKey::eject, "Scrap the take - Ctrl+Z brings it back", [this] { session.tracks().scrapTake (0); });

    // The wind keys work while held: pressing winds, releasing stops.
    pianoKey (PianoKey::rewind).setTooltip ("Hold to wind back, faster the longer you hold; a tap goes back 5 seconds");
    pianoKey (PianoKey::fastForward)
        .setTooltip ("Hold to wind on, faster the longer you hold; a tap goes on 5 seconds");
    for (int index : { (int) PianoKey::rewind, (int) PianoKey::fastForward })
    {
        // -1 winds back, +1 winds on; the same value goes to startWinding and into `winding`.
        const int direction = index == PianoKey::rewind ? -1 : 1;
        // Runs on every state change. A press starts winding only when nothing is winding, and a
        // release stops only the direction this key started. With rewind held (winding -1),
        // pressing and releasing fast forward changes nothing.
        pianoKey (index).onStateChange = [this, index, direction]
        {
            const bool down = pianoKey (index).isDown();
            if (down && winding == 0)
            {
                winding = direction;
                session.startWinding (direction);
            }
            else if (! down && winding == direction)
            {
                winding = 0;
                session.stopWinding();
            }
        };
    }

    auto& keys = smallKeys;
    keys[cutKey]->onClick = [this] { session.edits().cut(); };
    keys[keepKey]->onClick = [this] { session.edits().keep(); };
    keys[normalizeKey]->onClick = [this] { showNormalizeMenu(); };
    // Shift is read when the click arrives: 3 dB instead of 1.
    keys[louderKey]->onClick = [this]
    { session.edits().changeVolume (juce::ModifierKeys::currentModifiers.isShiftDown() ? 3.0f : 1.0f); };
    keys[quieterKey]->onClick = [this]
    { session.edits().changeVolume (juce::ModifierKeys::currentModifiers.isShiftDown() ? -3.0f : -1.0f); };
    keys[reverseKey]->onClick = [this] { session.edits().reverse(); };
    keys[undoKey]->onClick = [this] { session.edits().undo(); };
    keys[redoKey]->onClick = [this] { session.edits().redo(); };
    // 1.6 zooms out and 0.625 zooms in; they multiply to 1.0, so out then in returns to the same
    // zoom. The H and G shortcuts use the same factors.
    keys[zoomOutKey]->onClick = [this] { zoomBy (1.6); };
    keys[zoomInKey]->onClick = [this] { zoomBy (0.625); };
    keys[fitKey]->onClick = [this] { zoomToFit(); };
    keys[slowVerbKey]->onClick = [this] { openSlowedReverb(); };
    keys[albumKey]->onClick = [this] { showAlbumMenu(); };
    keys[cleanUpKey]->onClick = [this] { cleanUp(); };
    keys[timerKey]->onClick = [this] { openTimer(); };
    keys[recSetupKey]->onClick = [this] { showRecSetupMenu(); };

    colors.onClick = [this] { showSkinMenu(); };
    // Only the session's mode changes here; tick sets the switch from the document's multitrack
    // flag.
    mode.onChange = [this] (bool advanced)
    { session.setMode (advanced ? Session::Mode::advanced : Session::Mode::simple); };
    fullLevel.onClick = [this]
    {
        // A toggle, followed by refreshSource, which also updates this button's tooltip.
        session.recording().setFullLevel (! session.recording().fullLevel());
        refreshSource();
    };
    autoRec.onClick = [this] { session.recording().setAutoRecord (! session.recording().autoRecord()); };
    loop.onClick = [this] { session.setLoop (! session.transport().isLoopOn()); };
    source.beforeShowing = [this]
    {
        // The list as the server has it now (a program that just began to
        // play is in it); a server that does not answer in a moment holds
        // nothing up, and the last list heard is shown.
        if (watch != nullptr)
            watch->askAndWait (sourceListWaitMs);
        refreshSource();
    };
    source.onChange = [this]
    {
        // Box ids are item index + 1. An item that is not a source maps to an empty RecordSource
        // and is ignored, as is choosing the current source again.
        const int index = source.getSelectedId() - 1;
        if (index >= 0 && index < (int) sourceItems.size() && sourceItems[(size_t) index] != RecordSource()
            && session.recording().source() != sourceItems[(size_t) index])
        {
            session.recording().setSource (sourceItems[(size_t) index]);
            if (watch != nullptr)
                watch->watchOutput (sourceItems[(size_t) index].deviceId);
        }
        // Refreshed in every case, since the tip depends on the source's kind and the probed
        // volume.
        refreshFullLevelTip();
    };
}

//==============================================================================
// The tick

void DeckBase::visibilityChanged()
{
    // On showing, the source box is filled and lastTick reset, so the first elapsed is not the
    // time spent hidden. A hidden face does not tick at all.
    if (isVisible())
    {
        refreshSource();
        lastTick = nowSeconds();
        startTimerHz (60);
    }
    else
        stopTimer();
}

std::pair<juce::String, bool> DeckBase::statusLine() const
{
    auto& recording = session.recording();
    // While recording waits for sound, this text replaces the session's status and is never shown
    // as an error.
    if (recording.isRecording() && recording.recorder().status().waitingForSound)
        return { "Waiting for sound - it starts recording by itself.", false };
    return { session.getStatus(), session.isStatusError() };
}

juce::String DeckBase::titleText() const
{
    juce::String title ("Lorikeet by Fernhollow");
    const auto& doc = session.document();
    // The tape's name appears once there is sound on the tape or deck, or a recording is running.
    if (doc.tape()->hasAudio() || doc.deckHasAudio() || session.recording().isRecording())
    {
        title << " - " << session.tapeDisplayName();
        // The one-take deck saves the take; the multitrack deck the tape.
        if (doc.multitrack() ? doc.isTapeUnsaved() : doc.isTakeUnsaved())
            title << " *";
    }
    return title;
}

void DeckBase::setEnabledKeys()
{
    // A key is enabled exactly when the session would accept its command.
    const auto on = [this] (Command c) { return session.availability (c).enabled; };
    // REC stays pressable during a recording even when the record command itself is refused.
    pianoKey (PianoKey::rec).setEnabled (on (Command::record) || session.recording().isRecording());
    pianoKey (PianoKey::play).setEnabled (on (Command::play));
    pianoKey (PianoKey::pause).setEnabled (on (Command::pause));
    // A wind key stays enabled while it winds in its own direction (below 0 is rewind), even if
    // the command is refused meanwhile.
    pianoKey (PianoKey::rewind).setEnabled (on (Command::rewind) || winding < 0);
    pianoKey (PianoKey::fastForward).setEnabled (on (Command::fastForward) || winding > 0);
    pianoKey (PianoKey::start).setEnabled (on (Command::goToStart));
    pianoKey (PianoKey::end).setEnabled (on (Command::goToEnd));
    pianoKey (PianoKey::eject).setEnabled (on (Command::eject));
    pianoKey (PianoKey::save).setEnabled (on (Command::save));
    pianoKey (PianoKey::load).setEnabled (on (Command::load));

    smallKey (cutKey).setEnabled (on (Command::cut));
    smallKey (keepKey).setEnabled (on (Command::keep));
    smallKey (louderKey).setEnabled (on (Command::louder));
    smallKey (quieterKey).setEnabled (on (Command::quieter));
    smallKey (reverseKey).setEnabled (on (Command::reverse));
    smallKey (normalizeKey).setEnabled (on (Command::normalize));
    smallKey (undoKey).setEnabled (on (Command::undo));
    smallKey (redoKey).setEnabled (on (Command::redo));
    // The three zoom keys share one command.
    for (int k : { (int) zoomOutKey, (int) zoomInKey, (int) fitKey })
        smallKey (k).setEnabled (on (Command::zoom));

    const bool recording = session.recording().isRecording();
    // The source and AUTO REC cannot change during a recording.
    source.setEnabled (! recording);
    autoRec.setEnabled (! recording);
    // FULL LEVEL applies only to an output source: otherwise it is disabled and drawn at 45%
    // opacity; during a recording it is disabled but not faded.
    const bool output = session.recording().source().kind == RecordSource::Kind::output;
    fullLevel.setEnabled (! recording && output);
    fullLevel.setAlpha (output ? 1.0f : 0.45f);
    mode.setEnabled (on (Command::changeMode));
}

void DeckBase::tick()
{
    const double now = nowSeconds();
    // Elapsed is clamped to 0..0.25 s. After a 2-second stall the animations jump 0.25 s, and a
    // counter that seems to run backwards gives 0.
    const double elapsed = juce::jlimit (0.0, 0.25, now - lastTick);
    lastTick = now;
    // Meter time adds up over ticks and is spent on every second tick.
    meterTime += elapsed;
    // Meters and cassette update on every second tick: 30 Hz at the full rate.
    oddTick = ! oddTick;
    // Every 60 ticks (one second at 60 Hz, longer at the idle rate) the FULL LEVEL tooltip picks
    // up the latest probed volume.
    if (++ticks % 60 == 0)
        refreshFullLevelTip();
    // The box is filled again once the sound server has first answered.
    if (! sourceFromServer && watch != nullptr && watch->seen().known)
    {
        sourceFromServer = true;
        refreshSource();
    }

    const auto state = session.getState();
    const bool recording = state == Session::State::recording || state == Session::State::recordingPaused;
    const bool playing = state == Session::State::playing || state == Session::State::playPaused;
    const auto& doc = session.document();
    // At least 1, so the divisions below can never divide by zero.
    const double rate = std::max (1.0, doc.deckRate());
    const auto position = session.currentPosition();

    if (oddTick)
    {
        const auto levels = session.consumeLevels();
        // While recording or playing, a tick with no samples leaves the meters and peaks as they
        // were rather than dropping them. When stopped, the empty levels go through so the needles
        // fall.
        if (levels.sampleCount > 0 || (! recording && ! playing))
        {
            vuLeft.update (levels.rmsLeft, levels.peakLeft, meterTime);
            vuRight.update (levels.rmsRight, levels.peakRight, meterTime);
            peaks = { levels.peakLeft, levels.peakRight };
        }
        // At least one frame, so an empty tape gives a fraction of 0 rather than a division by
        // zero.
        const double length = std::max<double> (1.0, (double) doc.selectionLimit().frames);
        cassette.update ((double) position.frames / length, session.reelSpeed(), meterTime);
        // Spent: the next update gets only the time since this one.
        meterTime = 0.0;
    }
    // The tape's name and whether the deck has sound are set on every tick.
    cassette.setTape (session.tapeDisplayName(), doc.deckHasAudio());

    CounterDisplay::Reading reading;
    // The position is cut down to tenths, not rounded: 12.37 s shows 12.3.
    reading.position = std::floor ((double) position.frames / rate * 10.0) / 10.0;
    // Multitrack: the tape's extent, or the recording position when a recording runs past it.
    if (doc.multitrack())
        reading.length = (double) std::max<int64_t> (doc.tape()->extent().end, recording ? position.frames : 0) / rate;
    else if (const auto* track = doc.currentTrackPtr(); track != nullptr && track->hasTake())
        reading.length =
            recording ? (double) track->edits.totalLength() / rate : (double) doc.mapOf (*track).kept().length() / rate;
    // A selection length only when something is selected.
    if (! doc.selection().isEmpty())
        reading.selection = (double) doc.selection().length() / rate;
    reading.recording = recording;
    reading.playing = playing;
    // Waiting for sound also counts as paused.
    reading.paused = state == Session::State::recordingPaused || state == Session::State::playPaused
                     || (recording && session.recording().recorder().status().waitingForSound);
    reading.loading = state == Session::State::loading;
    if (state == Session::State::busy)
        reading.jobPercent = std::round (session.jobs().progress() * 10000.0) / 100.0;
    // The REC lamp blinks while a recording is paused: on for the first 520 ms of every second.
    reading.blink = state != Session::State::recordingPaused
                    || std::fmod (juce::Time::getMillisecondCounterHiRes(), 1000.0) < 520.0;
    counterDisplay.setReading (reading);

    // REC lights for paused recording too; PAUSE lights in either paused state.
    pianoKey (PianoKey::rec).setLit (recording);
    pianoKey (PianoKey::play).setLit (playing);
    pianoKey (PianoKey::pause).setLit (state == Session::State::recordingPaused || state == Session::State::playPaused);
    setEnabledKeys();

    // No notification, so the toggles' onClick never fires back into the session.
    autoRec.setToggleState (session.recording().autoRecord(), juce::dontSendNotification);
    loop.setToggleState (session.transport().isLoopOn(), juce::dontSendNotification);
    fullLevel.setToggleState (session.recording().fullLevel(), juce::dontSendNotification);
    mode.setAdvanced (doc.multitrack());
    refreshTimerKey();
    refreshRecTip();

    const auto status = statusLine();
    // Only the status rectangle is repainted, and only when the text or its error flag changes.
    if (status.first != lastStatus.first || status.second != lastStatus.second)
    {
        lastStatus = status;
        repaint (layout.status);
        // The screen reader's description of the deck follows the status line.
        setDescription (status.first); // what a screen reader says of the deck
    }

    const auto title = titleText();
    if (title != lastTitle)
    {
        lastTitle = title;
        // The owner hears of a new title only when it changes.
        if (onTitleChange)
            onTitleChange (title);
    }
    // The face's own parts tick last, after the shared state is set.
    tickFace (elapsed);

    // Nothing moving (no sound, no needle falling, no job): a slower tick keeps
    // the face in step at a fraction of the wake-ups; anything moving brings 60 Hz back.
    const bool moving = recording || playing || state == Session::State::winding || state == Session::State::loading
                        || state == Session::State::busy || vuLeft.getNeedlePosition() > restingNeedle
                        || vuRight.getNeedlePosition() > restingNeedle || winding != 0;
    if (moving)
        lastMoving = now;
    // Full rate for one second after the last movement, then idleTickHz.
    const int wanted = now - lastMoving < 1.0 ? 60 : idleTickHz;
    // The interval is compared with the same integer division (1000 / 60 = 16 ms). A stopped
    // timer, as on a hidden face, is not started here.
    if (isTimerRunning() && getTimerInterval() != 1000 / wanted)
        startTimerHz (wanted);
}

void DeckBase::tickIfResting()
{
    // At the idle rate the next tick could be far off, so one runs at once. At full rate the next
    // one is due within about 16 ms anyway.
    if (isTimerRunning() && getTimerInterval() == 1000 / idleTickHz)
        tick();
}

//==============================================================================
// The keyboard

BadgeKey::BadgeKey() : juce::Button ("About Lorikeet")
{
    setTitle ("About Lorikeet");
    setTooltip ("About Lorikeet, its takes folder and updates");
    setInterceptsMouseClicks (false, false); // the face opens About on a click
    // The badge can be reached with the keyboard though clicks pass through it.
    keyboard::makeReachable (*this);
}

bool BadgeKey::keyPressed (const juce::KeyPress& key)
{
    // A key press the helper accepts presses the badge, which runs onClick.
    return keyboard::pressKey (*this, key);
}

std::unique_ptr<juce::AccessibilityHandler> BadgeKey::createAccessibilityHandler()
{
    return std::make_unique<KeyAccessibilityHandler> (*this);
}

SourceBox::SourceBox()
{
    keyboard::makeReachable (*this);
}

bool SourceBox::keyPressed (const juce::KeyPress& key)
{
    // Space with no modifiers opens the list; every other key is handled as in any combo box.
    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        showPopup();
        return true;
    }
    return juce::ComboBox::keyPressed (key);
}

std::vector<juce::Component*> DeckBase::focusOrder()
{
    // The Tab order: the top row, the face's controls before the keys, the small keys, the piano
    // keys, then the face's controls after the keys.
    std::vector<juce::Component*> order { &badge, &mode, &colors, &source, &fullLevel, &autoRec, &loop };
    for (auto* c : controlsBeforeKeys())
        order.push_back (c);
    for (auto& key : smallKeys)
        order.push_back (key.get());
    for (auto& key : pianoKeys)
        order.push_back (key.get());
    for (auto* c : controlsAfterKeys())
        order.push_back (c);
    return order;
}

void DeckBase::setFocusOrder()
{
    int place = 0;
    // Numbered from 1 in focusOrder's order. resized() calls this so the order is set once every
    // control exists.
    for (auto* c : focusOrder())
        c->setExplicitFocusOrder (++place);
}

void DeckBase::ClickKeepsKeys::mouseDown (const juce::MouseEvent& e)
{
    // A text field keeps the focus a click gives it; any other click hands
    // the keyboard back to the face (and its mark goes).
    auto* clicked = e.eventComponent;
    if (clicked != nullptr && clicked->getWantsKeyboardFocus() && clicked->getMouseClickGrabsKeyboardFocus())
        return;
    // hasKeyboardFocus(false) is true only for the face itself, so a focused key or box also hands
    // the keyboard back.
    if (face.isShowing() && ! face.hasKeyboardFocus (false))
        face.grabKeyboardFocus();
}

bool DeckBase::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // `alone` allows no modifier at all; `plain` allows Shift. So Shift+K still keeps the
    // selection.
    const bool alone = ! mods.isAnyModifierKeyDown();
    const bool plain = ! mods.isCommandDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
    const int code = key.getKeyCode();
    // With Ctrl held the text character is a control code (Ctrl+Z gives 0x1a), and a
    // synthesised press may have none: then the key code tells the letter.
    const auto text = key.getTextCharacter();
    // A printable character is used as typed, else the key code. Both are upper-cased, so "k" and
    // Ctrl+K both give 'K'.
    const auto letter = juce::CharacterFunctions::toUpperCase (text >= 0x20 ? text : (juce::juce_wchar) code);
    const bool ctrl = mods.isCtrlDown() || mods.isCommandDown();

    // Handled only when the face itself holds the focus. From a control, Tab falls through to the
    // framework's own traversal.
    if (code == juce::KeyPress::tabKey && ! ctrl && ! mods.isAltDown() && hasKeyboardFocus (false))
    {
        // From the face itself, Tab goes to its first control and Shift+Tab to its last.
        const auto reachable = juce::KeyboardFocusTraverser().getAllComponents (this);
        // The first or last control the framework's traverser can reach within the face.
        if (! reachable.empty())
            (mods.isShiftDown() ? reachable.back() : reachable.front())->grabKeyboardFocus();
        return true;
    }
    if (code == juce::KeyPress::spaceKey && alone)
    {
        // Space stops only while playing. In any other state, paused included, it asks to play.
        if (session.getState() == Session::State::playing)
            session.stop();
        else
            session.play();
        return true;
    }
    if (code == juce::KeyPress::escapeKey && alone)
    {
        // Escape clears the selection first; it stops only when nothing is selected.
        if (! session.document().selection().isEmpty())
            session.edits().select ({});
        else
            session.stop();
        return true;
    }
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && alone)
    {
        // Delete and Backspace both cut, as the CUT key does.
        session.edits().cut();
        return true;
    }
    if (code == juce::KeyPress::homeKey && alone)
    {
        session.goToStart();
        return true;
    }
    if (code == juce::KeyPress::endKey && alone)
    {
        session.goToEnd();
        return true;
    }
    // Up and Down change the volume whatever other modifiers are held; Shift makes the step 3 dB.
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        const float step = mods.isShiftDown() ? 3.0f : 1.0f;
        session.edits().changeVolume (code == juce::KeyPress::upKey ? step : -step);
        return true;
    }
    // Ctrl and Cmd count alike; Ctrl+Alt combinations are left alone.
    if (ctrl && ! mods.isAltDown())
    {
        // Ctrl+Shift+Z redoes, as Ctrl+Y does.
        if (letter == 'Z')
            mods.isShiftDown() ? session.edits().redo() : session.edits().undo();
        else if (letter == 'Y')
            session.edits().redo();
        else if (letter == 'A')
            session.edits().selectAll();
        else if (letter == 'S')
            showSaveMenu();
        else if (letter == 'O')
            chooseFileToLoad (false);
        else
            return false;
        return true;
    }
    // A key with Alt, Ctrl or Cmd reaches no single-letter shortcut.
    if (! plain)
        return false;
    switch (letter)
    {
        case 'R': session.recording().recKey(); return true;
        case 'P': session.pause(); return true;
        case 'K': session.edits().keep(); return true;
        case 'N': session.edits().normalizePeak(); return true;
        case 'G': zoomBy (0.625); return true;
        case 'H': zoomBy (1.6); return true;
        case 'F': zoomToFit(); return true;
        case 'V':
            // V and L belong to the advanced face; on the simple face they return false and the
            // key is passed on.
            if (! advancedFace)
                return false;
            session.edits().reverse();
            return true;
        case 'L':
            if (! advancedFace)
                return false;
            session.setLoop (! session.transport().isLoopOn());
            return true;
        default: return false;
    }
}

//==============================================================================
// Quitting

juce::StringArray DeckBase::quitReasons() const
{
    juce::StringArray reasons;
    auto& recording = session.recording();
    // Reasons come in a fixed order: recording, running job, timer, unsaved work, then the owner's
    // own.
    if (recording.isRecording())
        reasons.add ("A recording is running: closing stops it, and the take stays in LOAD > Earlier takes.");
    if (session.jobs().isRunning())
        reasons.add (jobWords (session.jobs().kind()));
    if (recording.isTimerSet())
        reasons.add ("The timer is set (" + recording.timerDescription() + "): closing turns it off.");

    const auto& doc = session.document();
    // The session's unsaved-work warning, which the one-take case below may replace.
    auto unsaved = session.unsavedWorkWarning();
    if (! doc.multitrack() && doc.isTapeUnsaved())
    {
        // The one-take deck shows track 1; the tape's other tracks may hold unsaved sound too.
        const auto& tracks = doc.tape()->tracks;
        // Skips track 0, which the one-take deck shows. With no tracks the range starts at end and
        // is empty.
        const bool others = std::any_of (tracks.begin() + (tracks.empty() ? 0 : 1), tracks.end(),
                                         [] (const Track& t) { return t.hasKeptAudio(); });
        if (others)
            unsaved = "The tape's other tracks have not been saved. (ADVANCED, then SAVE > Save the whole tape "
                      "keeps every track and the mix.)";
    }
    if (unsaved.isNotEmpty())
        reasons.add (unsaved);
    // Further reasons from the owner, when it supplies them.
    if (otherQuitReasons)
        reasons.addArray (otherQuitReasons());
    return reasons;
}

void DeckBase::requestQuit (std::function<void()> quit)
{
    const auto reasons = quitReasons();
    // Nothing to lose: quits at once without asking.
    if (reasons.isEmpty())
    {
        quit();
        return;
    }
    // The question lists every reason, one paragraph each.
    ask ("Close Lorikeet?\n\n" + reasons.joinIntoString ("\n\n"), "Close",
         [this, quit, reasons]
         {
             // Something new may have begun while the question was open (the
             // timer's recording, a job): it is asked about too.
             for (const auto& reason : quitReasons())
                 if (! reasons.contains (reason))
                 {
                     // A new reason asks the whole question again; reasons already shown are taken
                     // as accepted.
                     requestQuit (quit);
                     return;
                 }
             // Stopping the recording keeps the take before the program quits.
             if (session.recording().isRecording())
                 session.stop(); // the take is kept
             quit();
         });
}

//==============================================================================
// Files

juce::String DeckBase::loadablePatterns()
{
    juce::StringArray patterns;
    // Each extension in both cases: ".wav" gives "*.wav;*.WAV".
    for (const auto& extension : readableExtensions())
    {
        patterns.add ("*" + extension);
        patterns.add ("*" + extension.toUpperCase());
    }
    return patterns.joinIntoString (";");
}

void DeckBase::chooseFileToLoad (bool asNewTrack)
{
    // A refused load puts the session's reason on the status line and opens no chooser.
    if (refused (Command::load))
        return;
    const auto folder = Folders::loadFolder (session.getSettings());
    runChooser ({ "Load a sound file", folder, loadablePatterns() },
                [this, asNewTrack] (const juce::File& file)
                {
                    // A cancelled chooser gives an empty File, which does not exist as a file.
                    if (! file.existsAsFile())
                        return;
                    // One-take: the file replaces the take. Multitrack: it goes onto the current
                    // track, or onto a new one when asNewTrack is set.
                    if (! session.document().multitrack())
                        session.loadFile (file);
                    else
                        session.loadOntoTrack (file, asNewTrack);
                });
}

void DeckBase::chooseSaveFile (const SaveOptions& format, bool stems)
{
    if (refused (Command::save))
        return;
    const bool multitrack = session.document().multitrack();
    // The title names what is written: the take, the mix, or the mix and every track.
    const auto title = ! multitrack ? "Save the take" : stems ? "Save the mix and each track" : "Save the mix";
    auto folder = Folders::defaultSaveFolder (session.getSettings());
    // Created so the chooser can start in it.
    folder.createDirectory();
    auto name = juce::File::createLegalFileName (session.tapeDisplayName());
    // Falls back when the display name holds no legal file-name characters.
    if (name.isEmpty())
        name = multitrack ? "Mix" : "Take";
    const auto extension = extensionFor (format.format);
    // The request carries a title, a suggested file in the save folder, both cases of the
    // extension, and the saving flag.
    runChooser (
        { title, folder.getChildFile (name + extension), "*" + extension + ";*" + extension.toUpperCase(), true },
        [this, format, stems, extension] (const juce::File& chosen)
        {
            // Cancelled.
            if (chosen == juce::File())
                return;
            // The typed name gets the format's extension if it lacks it.
            const auto file = withExtension (chosen, extension);
            const auto save = [this, file, format, stems] { session.saveTo (file, format, stems); };
            // The chooser asked about the name as typed; the name with its
            // extension added, and the stems beside it, may be other files
            // that exist: one question for all of them, before the job.
            juce::StringArray existing;
            for (const auto& f : session.filesSavingWouldWrite (file, stems))
                if (f != chosen && f.exists())
                    existing.add ("\"" + f.getFileName() + "\"");
            // One existing file gets a short question; several are listed together; none saves at
            // once.
            if (existing.size() == 1)
                ask (existing[0] + " already exists. Replace it?", "Replace", save);
            else if (! existing.isEmpty())
                ask ("These files already exist:\n" + existing.joinIntoString ("\n") + "\n\nReplace them?", "Replace",
                     save);
            else
                save();
        });
}

void DeckBase::chooseTapeToOpen()
{
    if (refused (Command::openTape))
        return;
    // Only the tape extension in both cases is offered, starting in the tapes folder.
    runChooser ({ "Open a tape", Folders::tapeFolder (session.getSettings()), "*.lorikeet;*.LORIKEET" },
                [this] (const juce::File& file)
                {
                    if (file.existsAsFile())
                        session.openTape (file);
                });
}

void DeckBase::chooseTapeToSave()
{
    const auto& doc = session.document();
    auto name = juce::File::createLegalFileName (doc.tapeName());
    // Falls back when the tape's name gives no legal file name.
    if (name.isEmpty())
        name = "My tape";
    auto folder = Folders::tapeFolder (session.getSettings());
    folder.createDirectory();
    runChooser ({ "Save the whole tape", folder.getChildFile (name + ".lorikeet"), "*.lorikeet;*.LORIKEET", true },
                [this] (const juce::File& chosen)
                {
                    if (chosen == juce::File())
                        return;
                    const auto file = withExtension (chosen, ".lorikeet");
                    const auto save = [this, file] { session.saveTape (file); };
                    // The chooser asked only about the name as typed. This question covers the
                    // name with ".lorikeet" added when that is another existing file.
                    if (file != chosen && file.exists())
                        ask ("\"" + file.getFileName() + "\" already exists. Replace it?", "Replace", save);
                    else
                        save();
                });
}

void DeckBase::chooseAlbumFolder (const SaveOptions& format)
{
    // Falls back when the album title gives no legal folder name.
    auto albumName = juce::File::createLegalFileName (session.album().albumTitle());
    if (albumName.isEmpty())
        albumName = "Album";
    auto folder = Folders::defaultAlbumFolder (session.getSettings());
    folder.createDirectory();
    // The fifth field asks for a folder; no file patterns are given.
    runChooser (
        { "Where to put the album folder \"" + albumName + "\" (" + formatLabel (format) + ")",
          folder,
          {},
          false,
          true },
        [this, format, albumName] (const juce::File& parent)
        {
            // A cancelled chooser gives an empty File, which is no directory.
            if (! parent.isDirectory())
                return;
            const auto save = [this, parent, albumName, format] { session.saveAlbum (parent, albumName, format); };
            const auto target = parent.getChildFile (albumName);
            // Asks only when the album's folder exists and already holds at least one file with
            // the chosen format's extension; other files do not count.
            if (target.isDirectory()
                && ! target.findChildFiles (juce::File::findFiles, false, "*" + extensionFor (format.format)).isEmpty())
                ask ("The folder \"" + albumName
                         + "\" already holds songs saved before. Songs of the same "
                           "names are replaced. Go on?",
                     "Replace", save);
            else
                save();
        });
}

bool DeckBase::refused (Command command)
{
    // Refused now: the session says why, as it does for the key.
    const auto answer = session.availability (command);
    if (answer.enabled)
        return false;
    // With no reason given, the command is refused silently.
    if (answer.reason.isNotEmpty())
        session.setStatus (answer.reason, answer.reasonIsError);
    return true;
}

bool DeckBase::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        const juce::File f (path);
        // A drag is taken if any file is a tape or has a readable extension, compared in lower
        // case.
        if (f.hasFileExtension (".lorikeet") || readableExtensions().contains (f.getFileExtension().toLowerCase()))
            return true;
    }
    return false;
}

void DeckBase::filesDropped (const juce::StringArray& files, int, int)
{
    // A tape anywhere in the drop wins: the first one opens and nothing else is loaded.
    for (const auto& path : files)
    {
        const juce::File f (path);
        if (f.hasFileExtension (".lorikeet"))
        {
            session.openTape (f);
            return;
        }
    }
    bool first = true;
    for (const auto& path : files)
    {
        const juce::File f (path);
        // Files that cannot be read are passed over without a word.
        if (! readableExtensions().contains (f.getFileExtension().toLowerCase()))
            continue;
        if (! session.document().multitrack())
        {
            // The one-take deck takes only the first readable file; the rest of the drop is
            // ignored.
            session.loadFile (f); // one take: the first sound file
            return;
        }
        // Only the first file may go onto the current track, and only if that track exists and has
        // no take; every other file gets a new track. Three files dropped while an empty track is
        // selected fill it and add two tracks.
        session.loadOntoTrack (f, ! first || session.document().currentTrackPtr() == nullptr
                                      || session.document().currentTrackPtr()->hasTake());
        first = false;
    }
}

//==============================================================================
// Painting

juce::Rectangle<int> DeckBase::badgeArea() const
{
    // Wood cheeks move the badge right by the cheek's width.
    const int cheek = SkinList::shared().current().woodCheeks ? (int) FacePainter::cheekWidth : 0;
    return { 12 + cheek, 14, 250, 42 };
}

void DeckBase::paint (juce::Graphics& g)
{
    // What never moves is drawn once per skin, size and display scale.
    auto& skins = SkinList::shared();
    faceLayer.setOpaque (skins.current()[Skin::desk]); // the desk shows at the face's rounded corners
    // paintStatic runs only when the cached layer has to be drawn again; the rest of paint runs
    // every time.
    faceLayer.draw (g, getLocalBounds(), skinKey (skins.current(), skins.picture()),
                    [this] (juce::Graphics& layer) { paintStatic (layer); });

    const auto& skin = skins.current();
    // The status line over the meters.
    const auto [text, isError] = statusLine();
    // Drawn over the cached layer on every paint, so a new status needs no redraw of the layer. A
    // face with an empty status rectangle shows no line.
    if (! layout.status.isEmpty() && text.isNotEmpty())
    {
        g.setColour (Inks::of (skin)[isError ? Inks::faceAlarm : Inks::faceText]);
        g.setFont (Fonts::interface (12.5f, true));
        // A long line (the offer of a take after a crash) closes up before it is cut short.
        g.drawFittedText (text, layout.status, juce::Justification::centredLeft, 1, 0.75f);
    }
    // The face's moving parts come last, over the status line.
    paintFace (g);
}

void DeckBase::paintStatic (juce::Graphics& g)
{
    auto& skins = SkinList::shared();
    const auto& skin = skins.current();
    const auto& inks = Inks::of (skin);
    face.paint (g, getLocalBounds(), skin, skins.picture());
    const auto nameBadge = badgeArea().toFloat().withWidth (260.0f);
    g.setFont (Fonts::heavy (34.0f));
    g.setColour (skin[Skin::badgeShadow]);
    // The shadow is the name drawn 1 pixel lower, with the name itself over it.
    g.drawText ("Lorikeet", nameBadge.translated (0.0f, 1.0f), juce::Justification::centredLeft, false);
    g.setColour (inks[Inks::faceBadge]);
    g.drawText ("Lorikeet", nameBadge, juce::Justification::centredLeft, false);
    g.setColour (inks[Inks::faceBadgeSoft]);
    g.setFont (Fonts::interface (10.0f, true));
    g.drawText ("by Fernhollow", juce::Rectangle<float> (nameBadge.getX() + 150.0f, 40.0f, 110.0f, 14.0f),
                juce::Justification::centredLeft, false);

    // Right of the maker's name, which sits under the badge's end.
    const float stripeX = nameBadge.getX() + 220.0f;
    // Wood cheeks move the badge right: the stripes end short of the mode switch's label.
    const float stripeWidth = std::min (150.0f, 392.0f - stripeX);
    const Skin::Slot stripes[] = { Skin::stripe1, Skin::stripe2, Skin::stripe3 };
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (skin[stripes[i]]);
        // Three stripes 3.5 pixels high, 6 pixels apart, from y 26.
        g.fillRect (juce::Rectangle<float> (stripeX, 26.0f + 6.0f * (float) i, stripeWidth, 3.5f));
    }
    g.setColour (inks[Inks::faceText]);
    g.setFont (Fonts::interface (10.5f, true));
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    g.drawText ((advancedFace ? "MULTITRACK CASSETTE DECK" : "STEREO CASSETTE DECK") + dot
                    + "RECORDS WHAT YOUR COMPUTER PLAYS",
                juce::Rectangle<float> (stripeX, 50.0f, 380.0f, 14.0f), juce::Justification::centredLeft, false);

    // Screws sit in the bottom corners only on a face without wood cheeks.
    if (! skin.woodCheeks)
    {
        for (float x : { 17.0f, (float) width - 17.0f })
        {
            const auto screw = juce::Rectangle<float> (9.0f, 9.0f).withCentre ({ x, (float) height - 17.0f });
            g.setColour (skin[Skin::faceEdge]);
            g.fillEllipse (screw);
            g.setColour (skin[Skin::engravingShadow]);
            g.drawLine (screw.getX() + 2.0f, screw.getCentreY(), screw.getRight() - 2.0f, screw.getCentreY(), 1.2f);
        }
    }

    // The piano keys' names above them.
    for (int i = 0; i < PianoKey::numKeys; ++i)
    {
        const auto& key = pianoKey (i);
        // Each name sits 21 pixels above its key, 4 pixels wider on each side.
        const auto box = juce::Rectangle<float> ((float) key.getX() - 4.0f, (float) key.getY() - 21.0f,
                                                 (float) key.getWidth() + 8.0f, 16.0f);
        g.setColour (inks[i == PianoKey::rec ? Inks::faceAlarm : Inks::faceKeyName]);
        // Keys narrower than 70 pixels get the smaller font.
        g.setFont (Fonts::interface (key.getWidth() < 70 ? 11.0f : 12.0f, true));
        g.drawText (PianoKey::nameOf (i), box, juce::Justification::centred, false);
    }

    // Faces whose layout gives a label rectangle have the label drawn here; the advanced face
    // paints its own.
    if (! layout.sourceLabel.isEmpty())
    {
        g.setColour (inks[Inks::faceText]);
        g.setFont (Fonts::interface (11.5f, true));
        g.drawText ("RECORD FROM", layout.sourceLabel, juce::Justification::centredRight, false);
    }

    paintFaceStatic (g);
}

void DeckBase::resized()
{
    cassette.setBounds (layout.cassette);
    vuLeft.setBounds (layout.vuLeft);
    vuRight.setBounds (layout.vuRight);
    counterDisplay.setBounds (layout.counter);
    source.setBounds (layout.sourceBox);
    fullLevel.setBounds (layout.fullLevel);
    autoRec.setBounds (layout.autoRec);
    loop.setBounds (layout.loop);
    badge.setBounds (badgeArea());
    mode.setBounds (400, 24, 180, 26);
    colors.setBounds (592, 24, 66, 26);
    for (int i = 0; i < numSmallKeys; ++i)
    {
        // A zero width leaves that key unplaced: the advanced face's slot 11.
        const auto [x, w] = layout.smallKeyX[(size_t) i];
        if (w > 0)
            smallKey (i).setBounds (x, layout.smallKeysY, w, 28);
    }
    for (int i = 0; i < PianoKey::numKeys; ++i)
        pianoKey (i).setBounds (48 + i * 71, layout.pianoKeysY, 66, layout.pianoKeyHeight);
    // The face places its own parts after the shared ones. The focus order is set last, once
    // everything is placed.
    layOutFace();
    setFocusOrder();
}

bool DeckBase::statusLineOffersTake() const
{
    // The offer can be pressed only while the line on show is the session's status, not the
    // waiting-for-sound text that can cover it.
    return session.statusOffersTake() && statusLine().first == session.getStatus();
}

void DeckBase::mouseDown (const juce::MouseEvent& e)
{
    // The badge is tested first, then the status line.
    if (badgeArea().contains (e.getPosition()) && onBadgeClicked)
        onBadgeClicked (badgeArea());
    else if (layout.status.contains (e.getPosition()) && statusLineOffersTake())
        session.loadOfferedTake();
}

void DeckBase::mouseMove (const juce::MouseEvent& e)
{
    // The hand cursor marks the same two areas mouseDown acts on.
    const bool pressable =
        badgeArea().contains (e.getPosition()) || (layout.status.contains (e.getPosition()) && statusLineOffersTake());
    setMouseCursor (pressable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

//==============================================================================
// The source box

SoundServerWatch::SoundServerWatch (AudioCaptureSystem* captureSystem)
    : juce::Thread ("Sound server watch"),
      system (captureSystem)
{
    // The thread starts at once, so the first query runs straight away.
    startThread();
}

SoundServerWatch::~SoundServerWatch()
{
    // A query the server never answers times out on its own; give it that long.
    stopThread (6000);
}

SoundServerWatch::Seen SoundServerWatch::seen() const
{
    // A copy is taken under the lock, so the caller never reads while the thread writes.
    std::lock_guard<std::mutex> hold (lock);
    return last;
}

void SoundServerWatch::watchOutput (const juce::String& id)
{
    {
        std::lock_guard<std::mutex> hold (lock);
        deviceId = id;
    }
    // Wakes the thread, so its next query probes the new device's volume.
    notify();
}

// Returns true when a query that began after this call has answered within `milliseconds`.
bool SoundServerWatch::askAndWait (int milliseconds)
{
    std::unique_lock<std::mutex> hold (lock);
    // A query already under way may have begun before what the user wants to
    // see (a program that just started playing): wait for the next one.
    const int wanted = started + 1;
    hold.unlock();
    notify();
    // The lock is taken again before waiting, so the condition reads `answered` under it.
    hold.lock();
    return answeredOne.wait_for (hold, std::chrono::milliseconds (milliseconds),
                                 [this, wanted] { return answered >= wanted; });
}

void SoundServerWatch::run()
{
    while (! threadShouldExit())
    {
        int ticket = 0;
        {
            std::lock_guard<std::mutex> hold (lock);
            // Every query gets the next ticket number, which it records as `answered` when it
            // finishes.
            ticket = ++started;
        }
        Seen now;
        // The server is asked without the lock held, so seen() and watchOutput never wait on a
        // slow server.
        now.outputs = system->listOutputs();
        now.canRecordPrograms = system->canRecordPrograms();
        if (now.canRecordPrograms)
            now.programs = system->listPrograms();
        juce::String id;
        {
            std::lock_guard<std::mutex> hold (lock);
            // The device id is read fresh on every round, so a source chosen meanwhile is the one
            // probed.
            id = deviceId;
        }
        now.volume = system->probeOutputVolume (id);
        now.known = true;
        {
            std::lock_guard<std::mutex> hold (lock);
            last = std::move (now);
            // The new answer and its ticket are stored together, then every waiter is woken.
            answered = ticket;
        }
        answeredOne.notify_all();
        wait (10000); // and at once when the box is about to open
    }
}

void DeckBase::refreshSource()
{
    auto& recording = session.recording();
    // The watch is made once audio is enabled, and only once; before that the box is built from
    // empty lists.
    if (watch == nullptr && session.isAudioEnabled())
        watch = std::make_unique<SoundServerWatch> (&recording.captureSystem());
    SoundServerWatch::Seen seen;
    if (watch != nullptr)
    {
        // The watch is told the current device on every refresh.
        watch->watchOutput (recording.source().deviceId);
        seen = watch->seen();
    }
    const auto list =
        makeSourceList (session.getMode(), seen.outputs, seen.programs, recording.source(), seen.canRecordPrograms);
    sourceItems.clear();
    for (const auto& item : list.items)
        sourceItems.push_back (item.type == SourceItem::Type::source ? item.source : RecordSource());
    fillSourceBox (source, list);
    refreshFullLevelTip();
}

void DeckBase::refreshFullLevelTip()
{
    SoundServerWatch::Seen seen;
    if (watch != nullptr)
        seen = watch->seen();
    auto& recording = session.recording();
    fullLevel.setTooltip (fullLevelTooltip (recording.source().kind, seen.volume, recording.fullLevel()));
}

//==============================================================================
// Menus and panels (filled in as they come)

namespace
{
void showAt (juce::PopupMenu menu, juce::Component& key)
{
    // The menu opens without blocking, attached to its key.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&key));
}
} // namespace

DeckMenuActions DeckBase::menuActions()
{
    DeckMenuActions actions;
    // Every action checks the SafePointer, since a menu can call back after the face has gone.
    juce::Component::SafePointer<DeckBase> safe (this);
    actions.chooseFileToLoad = [safe] (bool asNewTrack)
    {
        if (safe != nullptr)
            safe->chooseFileToLoad (asNewTrack);
    };
    actions.chooseSaveFile = [safe] (const SaveOptions& format, bool stems)
    {
        if (safe != nullptr)
            safe->chooseSaveFile (format, stems);
    };
    actions.chooseTapeToOpen = [safe]
    {
        if (safe != nullptr)
            safe->chooseTapeToOpen();
    };
    actions.chooseTapeToSave = [safe]
    {
        if (safe != nullptr)
            safe->chooseTapeToSave();
    };
    actions.chooseAlbumFolder = [safe] (const SaveOptions& format)
    {
        if (safe != nullptr)
            safe->chooseAlbumFolder (format);
    };
    actions.showSongNames = [safe]
    {
        if (safe != nullptr)
            safe->showSongNames();
    };
    actions.openTakesFolder = [safe] (const juce::File& folder)
    {
        if (safe != nullptr)
            safe->openWithDesktop (folder, "The takes folder");
    };
    // Left empty when the face has no batch-convert handler.
    if (onBatchConvert)
        actions.batchConvert = [safe]
        {
            if (safe != nullptr && safe->onBatchConvert)
                safe->onBatchConvert();
        };
    return actions;
}

void DeckBase::showLoadMenu()
{
    showAt (makeLoadMenu (session, menuActions()), pianoKey (PianoKey::load));
}

void DeckBase::showSaveMenu()
{
    // The key is greyed when it cannot open; Ctrl+S hears why from the session.
    if (refused (Command::save) || ! canShowSaveMenu (session))
        return;
    showAt (makeSaveMenu (session, menuActions()), pianoKey (PianoKey::save));
}

void DeckBase::showAlbumMenu()
{
    // The menu opens only when the session allows it; otherwise the key does nothing.
    if (canShowAlbumMenu (session))
        showAt (makeAlbumMenu (session, menuActions()), smallKey (albumKey));
}

void DeckBase::showNormalizeMenu()
{
    if (canShowNormalizeMenu (session))
        showAt (makeNormalizeMenu (session), smallKey (normalizeKey));
}

void DeckBase::showRecSetupMenu()
{
    // Either text is empty when its callback is not set.
    showAt (makeRecSetupMenu (session, heldHotkeys ? heldHotkeys() : juce::String(),
                              hotkeysNote ? hotkeysNote() : juce::String()),
            smallKey (recSetupKey));
}

void DeckBase::showEjectMenu()
{
    showAt (makeEjectMenu (session), pianoKey (PianoKey::eject));
}

SkinMenuActions DeckBase::skinMenuActions()
{
    SkinMenuActions actions;
    actions.chosen = [this] (const Skin& skin)
    {
        // The choice is saved in the settings, applied to the look and feel, and the whole window
        // is repainted.
        session.getSettings().setString (Settings::Keys::skinName, skin.name);
        if (auto* look = dynamic_cast<TapeLookAndFeel*> (&getLookAndFeel()))
            look->applySkin (skin);
        if (auto* top = getTopLevelComponent())
            top->repaint();
        if (onSkinChosen)
            onSkinChosen(); // the program's other windows wear it too
    };
    // The saved copy goes through the same steps as a chosen skin, then opens with the desktop for
    // changing.
    actions.saveCopy = [this, chosen = actions.chosen]
    {
        // The copy becomes the deck's skin, and opens for changing.
        const auto saved = SkinList::shared().saveCopy();
        if (saved.saved)
            chosen (SkinList::shared().current());
        // The status shows as an error when the copy was not saved.
        session.setStatus (saved.status, ! saved.saved);
        if (saved.saved)
            openWithDesktop (saved.file, "The color file");
    };
    actions.openFolder = [this]
    {
        auto folder = Folders::colorsFolder();
        folder.createDirectory();
        openWithDesktop (folder, "The colors folder");
    };
    return actions;
}

void DeckBase::showSkinMenu()
{
    ui::showSkinMenu (SkinList::shared(), skinMenuActions(), &colors);
}

void DeckBase::openSlowedReverb (juce::Component* anchor)
{
    // With no current track there is nothing to apply it to, so nothing opens.
    if (session.document().currentTrackPtr() == nullptr)
        return;
    auto panel = std::make_unique<FxPanel> (session, session.document().currentTrack());
    // Its track went (removed, undone, another tape): the panel closes.
    panel->onStale = [p = panel.get()]
    {
        if (auto* box = p->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };
    // The small SLOW + VERB key is the anchor unless a caller, such as a channel strip, gives one.
    showPanelAt (std::move (panel), anchor != nullptr ? *anchor : smallKey (slowVerbKey));
}

void DeckBase::cleanUp()
{
    // With no take, the status line explains and no panel opens.
    if (! session.canEditTake())
    {
        session.setStatus ("Record or load a take first, then CLEAN UP.");
        return;
    }
    auto panel = std::make_unique<CleanUpPanel> (session);
    panel->onDone = [p = panel.get()]
    {
        if (auto* box = p->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };
    showPanelAt (std::move (panel), smallKey (cleanUpKey));
}

void DeckBase::openTimer()
{
    auto panel = std::make_unique<TimerPanel> (session);
    panel->onDone = [p = panel.get()]
    {
        if (auto* box = p->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };
    showPanelAt (std::move (panel), smallKey (timerKey));
}

void DeckBase::refreshRecTip()
{
    // A first take starts before REC: the tip says so while the deck listens ahead.
    const double before = session.recording().alreadyRolling();
    // The tooltip is rebuilt only when the pre-roll seconds change, since tick calls this every
    // time.
    if (before == recTipFor)
        return;
    recTipFor = before;
    juce::String tip (advancedFace ? "Record onto the armed track (R), from the playhead - the other tracks play along"
                                   : "Record what your computer is playing (R)");
    // With any pre-roll, a sentence is added naming its length as formatDuration writes it.
    if (before > 0.0)
        tip << ". The take starts with what was already playing, up to " << formatDuration (before) << " before REC.";
    auto& key = pianoKey (PianoKey::rec);
    // setTooltip runs only when the text differs.
    if (key.getTooltip() != tip)
        key.setTooltip (tip);
}

void DeckBase::refreshTimerKey()
{
    // Lit while a timer is set; its tooltip says what the timer will do.
    auto& key = smallKey (timerKey);
    const auto& recording = session.recording();
    key.setOn (recording.isTimerSet());
    auto tip = recording.timerDescription();
    // With no timer set, the key keeps its usual tooltip.
    if (tip.isEmpty())
        tip = smallKeyTips[timerKey];
    if (key.getTooltip() != tip)
        key.setTooltip (tip);
}

void DeckBase::showSongNames()
{
    auto panel = std::make_unique<SongNamesPanel> (session);
    // The song names panel opens anchored at the ALBUM key.
    showPanelAt (std::move (panel), smallKey (albumKey));
}

} // namespace lorikeet::ui
