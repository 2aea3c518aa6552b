/*
 * Builds the deck's popup menus (LOAD, SAVE, EJECT, ALBUM, NORMALIZE, REC SETUP) from the session
 * as it stands when the menu is made, so ticks, enabled states and titles show that moment. Each
 * item carries a lambda that either runs a session command or calls one of the DeckMenuActions
 * callbacks, any of which may be empty and is checked before it is called. The canShow functions
 * are asked before a menu is built; the ALBUM and NORMALIZE ones put their reason on the status
 * line when they refuse. The lambdas hold the session by reference, so the session must outlive
 * every menu made here.
 */
#include "ui/deck/DeckMenus.h"

#include "formats/PcmFileReader.h"
#include "settings/Formatting.h"

namespace lorikeet::ui
{

namespace
{
using Item = juce::PopupMenu::Item;

// Builds one menu item in a single expression; the action runs when the item is chosen, not when
// the menu is built.
Item item (const juce::String& text, std::function<void()> action, bool enabled = true, bool ticked = false)
{
    Item i (text);
    i.setAction (std::move (action));
    i.setEnabled (enabled);
    i.setTicked (ticked);
    return i;
}

// A disabled item that serves as a line of explanatory text: it shows in the menu but cannot be
// chosen.
Item note (const juce::String& text)
{
    return Item (text).setEnabled (false);
}

/** Calls a deck callback that may not be wired (a deck without that panel). */
template <typename... Args>
std::function<void()> call (const std::function<void (Args...)>& callback, Args... args)
{
    // The callback and its arguments are copied into the lambda, so the item still works after the
    // caller's actions struct is gone. An empty callback makes the item do nothing rather than
    // throw bad_function_call.
    return [callback, args...]
    {
        if (callback)
            callback (args...);
    };
}

//==============================================================================
// Formats

SaveOptions formatOf (int format, int kbps = 320)
{
    // kbps defaults to 320 even for WAV and FLAC, where it means nothing; sameChoice ignores it
    // for those formats.
    SaveOptions options;
    options.format = format;
    options.kbps = kbps;
    return options;
}

bool hasBitRate (int format)
{
    // Only the lossy formats carry a bit rate, so only they are told apart by kbps.
    return format == SaveOptions::mp3 || format == SaveOptions::ogg || format == SaveOptions::aac;
}

/** The kinds the menu keeps apart with separators. */
int kindOf (int format)
{
    // All WAV variants share kind 0 and both FLAC variants share kind 1; every other format is its
    // own kind. For example, flac24 followed by mp3 320 gets a separator, while mp3 320 followed
    // by mp3 256 does not.
    switch (format)
    {
        case SaveOptions::wav16:
        case SaveOptions::wav24:
        case SaveOptions::wavFloat: return 0;
        case SaveOptions::flac16:
        case SaveOptions::flac24: return 1;
        default: return format;
    }
}

bool sameChoice (const SaveOptions& a, const SaveOptions& b)
{
    // With a bit rate, the kbps must match too: mp3 320 and mp3 256 differ. Without one it is
    // ignored: wav24 at 320 and wav24 at 128 count as the same choice.
    return a.format == b.format && (! hasBitRate (a.format) || a.kbps == b.kbps);
}

/** The formats in `menu`, a separator where the kind changes, the last one
    saved ticked; choosing one runs `chosen`. */
void addFormats (juce::PopupMenu& menu, const Session& session, const std::function<void (const SaveOptions&)>& chosen)
{
    // The last-used options are read once per build. Since the list has no two entries that
    // sameChoice treats as equal, at most one item is ticked, and none when the saved choice is
    // not in the list.
    const auto last = session.readSaveOptions();
    const auto& formats = saveMenuFormats();
    for (size_t i = 0; i < formats.size(); ++i)
    {
        const auto& format = formats[i];
        // The first entry never gets a separator; after that, one is added wherever the kind
        // changes from the previous entry.
        if (i > 0 && kindOf (formats[i - 1].format) != kindOf (format.format))
            menu.addSeparator();
        // The format is captured by value, so each item hands over its own entry even after the
        // loop moves on.
        menu.addItem (item (
            saveMenuLabel (format),
            [chosen, format]
            {
                if (chosen)
                    chosen (format);
            },
            true, sameChoice (format, last)));
    }
}

juce::PopupMenu formatsMenu (const Session& session, const std::function<void (const SaveOptions&)>& chosen)
{
    // Wraps addFormats for use as a submenu, where the menu must be built on its own.
    juce::PopupMenu menu;
    addFormats (menu, session, chosen);
    return menu;
}
} // namespace

const std::vector<SaveOptions>& saveMenuFormats()
{
    // Built once, on first use. The order here is the order shown in the menu, so formats of one
    // kind must stay next to each other or the separators split them.
    static const std::vector<SaveOptions> formats {
        formatOf (SaveOptions::wav24),    formatOf (SaveOptions::wav16),    formatOf (SaveOptions::wavFloat),
        formatOf (SaveOptions::flac16),   formatOf (SaveOptions::flac24),   formatOf (SaveOptions::mp3, 320),
        formatOf (SaveOptions::mp3, 256), formatOf (SaveOptions::mp3, 192), formatOf (SaveOptions::mp3, 128),
        formatOf (SaveOptions::ogg, 320), formatOf (SaveOptions::ogg, 192), formatOf (SaveOptions::ogg, 128),
        formatOf (SaveOptions::aac, 192), formatOf (SaveOptions::aac, 160), formatOf (SaveOptions::aac, 128),
    };
    return formats;
}

juce::String saveMenuLabel (const SaveOptions& format)
{
    // Only the first space is widened, so a label such as "A B C" becomes "A  -  B C".
    return formatLabel (format).replaceFirstOccurrenceOf (" ", "  -  ");
}

//==============================================================================
// LOAD

namespace
{
/** The take's length in seconds from its header and size alone; negative
    when the file is no WAV this program can read. A take cut short by a
    crash counts the frames really there. */
double takeSeconds (const juce::File& file)
{
    // A file that cannot be opened reports -1 instead of throwing.
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return -1.0;
    auto reader = PcmFileReader::open (stream.get(), PcmFileReader::Container::wav);
    // A zero or negative rate would make the division meaningless, so it is refused. The stream is
    // released only after this check, so on these early returns the unique_ptr still owns the
    // stream and frees it.
    if (reader == nullptr || reader->sampleRate <= 0.0)
        return -1.0;
    (void) stream.release(); // the reader owns it now
    // Frames over rate gives the length: for example, 441000 frames at 44100 Hz gives 10 seconds.
    return (double) reader->framesInFile() / reader->sampleRate;
}

juce::String trackName (const Session& session)
{
    // Returns an empty name when there is no current track, so the menu titles still build.
    const auto* track = session.document().currentTrackPtr();
    return track != nullptr ? track->name : juce::String();
}

/** Items 3 to 5 of the LOAD menu, the same in both modes. */
void addLoadFooter (juce::PopupMenu& menu, const DeckMenuActions& actions, const juce::File& takesFolder)
{
    // The folder is created before it is handed on, so the desktop program has something to open
    // even before the first take. A failure to create it is ignored.
    menu.addItem (item ("Show the takes folder",
                        [actions, takesFolder]
                        {
                            (void) takesFolder.createDirectory();
                            if (actions.openTakesFolder)
                                actions.openTakesFolder (takesFolder);
                        }));
    if (actions.batchConvert) // only where the deck has the batch window
    {
        menu.addSeparator();
        menu.addItem (item ("Batch Convert files...", call (actions.batchConvert)));
    }
    menu.addSeparator();
    // The number shown is one more than Folders::takesKeptBeforeRecording.
    menu.addItem (note ("Lorikeet keeps your last " + juce::String (Folders::takesKeptBeforeRecording + 1)
                        + " recordings as they were made"));
}
} // namespace

juce::PopupMenu makeEarlierTakesMenu (Session& session, const juce::File& folder)
{
    juce::PopupMenu menu;
    // Items appear in the order Folders::earlierTakes returns them.
    const auto takes = Folders::earlierTakes (folder);
    for (int i = 0; i < takes.size(); ++i)
    {
        const auto& file = takes.getReference (i);
        auto text = file.getFileNameWithoutExtension();
        // Only the first earlierTakeLengthsRead files have their headers read, which limits the
        // file work done each time the menu opens. Later takes, and takes whose length comes back
        // negative, show only their name.
        if (i < earlierTakeLengthsRead)
        {
            const auto seconds = takeSeconds (file);
            if (seconds >= 0.0)
                text << "    " << formatTapeTime (seconds, false);
        }
        // The file is captured by value; the load happens only when the item is chosen.
        menu.addItem (item (text, [&session, file] { session.loadFile (file); }));
    }
    // A disabled placeholder keeps the submenu from opening empty.
    if (takes.isEmpty())
        menu.addItem (note ("(none yet)"));
    return menu;
}

juce::PopupMenu makeLoadMenu (Session& session, const DeckMenuActions& actions, const juce::File& takesFolder)
{
    juce::PopupMenu menu;
    // Simple mode deals with a single take; otherwise the items name the current track and work on
    // the tape.
    if (session.getMode() == Session::Mode::simple)
    {
        auto open = item ("Open a sound file...", call (actions.chooseFileToLoad, false));
        open.shortcutKeyDescription = "Ctrl+O";
        menu.addItem (std::move (open));
        menu.addSubMenu ("Earlier takes", makeEarlierTakesMenu (session, takesFolder));
    }
    else
    {
        const auto name = trackName (session);
        // Adding a track is disabled once the tape holds TapeState::maxTracks tracks; loading onto
        // the current track stays enabled.
        const bool room = (int) session.document().tape()->tracks.size() < TapeState::maxTracks;
        menu.addItem (item ("Open a tape (.lorikeet)...", call (actions.chooseTapeToOpen)));
        menu.addSeparator();
        menu.addItem (
            item ("Load a sound file onto " + name + " (at the playhead)...", call (actions.chooseFileToLoad, false)));
        menu.addItem (item ("Add a sound file as a new track...", call (actions.chooseFileToLoad, true), room));
        menu.addSubMenu ("Earlier takes, onto " + name, makeEarlierTakesMenu (session, takesFolder));
    }
    addLoadFooter (menu, actions, takesFolder);
    return menu;
}

//==============================================================================
// SAVE

bool canShowSaveMenu (const Session& session)
{
    // SAVE needs audio on the deck, and is refused while a recording is running.
    return session.document().deckHasAudio() && ! session.recording().isRecording();
}

juce::PopupMenu makeSaveMenu (Session& session, const DeckMenuActions& actions)
{
    // Returns a format handler bound to the stems flag, so the same format list can feed both the
    // mix submenu and the stems submenu.
    const auto save = [actions] (bool stems)
    {
        return [actions, stems] (const SaveOptions& format)
        {
            if (actions.chooseSaveFile)
                actions.chooseSaveFile (format, stems);
        };
    };
    juce::PopupMenu menu;
    // Simple mode gets one flat format list and returns early, so the tape items below never
    // appear.
    if (session.getMode() == Session::Mode::simple)
    {
        menu.addSectionHeader ("Save the take, with your edits, as");
        addFormats (menu, session, save (false));
        return menu;
    }
    menu.addSectionHeader ("Save");
    menu.addSubMenu ("The mix, as", formatsMenu (session, save (false)));
    menu.addSubMenu ("The mix and each track on its own (stems), as", formatsMenu (session, save (true)));
    menu.addSeparator();
    menu.addItem (item ("The whole tape, to open again later (.lorikeet)...", call (actions.chooseTapeToSave)));
    return menu;
}

//==============================================================================
// EJECT

juce::PopupMenu makeEjectMenu (Session& session)
{
    const auto& doc = session.document();
    const auto* track = doc.currentTrackPtr();
    // The whole-tape item is enabled when at least one track, on any part of the tape, has a take.
    bool anyTake = false;
    for (const auto& t : doc.tape()->tracks)
        anyTake = anyTake || t.hasTake();

    juce::String scrap ("Scrap " + trackName (session) + "'s take");
    // The take's name is added in brackets only when the current track has a take and that name is
    // not empty.
    if (track != nullptr && track->hasTake() && track->takeName.isNotEmpty())
        scrap << " (" << track->takeName << ")";

    juce::PopupMenu menu;
    menu.addSectionHeader ("EJECT");
    // The track is held by its id: tracks moved or removed while the menu was
    // open leave the item on the track it names, or on none.
    const int trackId = track != nullptr ? track->id : 0;
    menu.addItem (item (
        scrap,
        [&session, trackId]
        {
            // An id of 0 means there was no track when the menu was built. When the index comes
            // back negative the track is gone, and nothing is scrapped.
            const int at = trackId > 0 ? session.document().tape()->indexOfTrack (trackId) : -1;
            if (at >= 0)
                session.tracks().scrapTake (at);
        },
        track != nullptr && track->hasTake()));
    menu.addItem (item (
        "Scrap the whole tape - every track", [&session] { session.tracks().blankTape(); }, anyTake));
    menu.addSeparator();
    menu.addItem (note ("Ctrl+Z brings it back"));
    return menu;
}

//==============================================================================
// ALBUM

bool canShowAlbumMenu (Session& session)
{
    if (session.canEditTake())
        return true;
    session.setStatus ("Record or load a take first, then ALBUM finds the songs in it.");
    return false;
}

juce::PopupMenu makeAlbumMenu (Session& session, const DeckMenuActions& actions)
{
    const auto& album = session.album();
    const auto songs = album.songCount();
    // The shortest song the finder keeps, in seconds: a shorter stretch joins its neighbour.
    constexpr double shortestSong = 20.0;
    // Each preset becomes a lambda holding its own threshold and gap. The session is looked up
    // again when the item is chosen.
    const auto find = [&session] (float thresholdDb, double gapSeconds) {
        return [&session, thresholdDb, gapSeconds]
        { session.album().findSongs (thresholdDb, gapSeconds, shortestSong); };
    };

    juce::PopupMenu menu;
    // With exactly one song the header says "track"; with any other count, including 0, it says
    // "tracks".
    menu.addSectionHeader ("Album: " + juce::String ((int) songs) + (songs == 1 ? " track" : " tracks"));
    menu.addItem (item ("Find the songs (gaps of 1 second or more)", find (-45.0f, 1.0)));
    menu.addItem (item ("Find the songs (gaps of 2 seconds or more)", find (-45.0f, 2.0)));
    menu.addItem (item ("Find the songs (gaps of half a second, quieter threshold)", find (-55.0f, 0.5)));
    menu.addSeparator();
    menu.addItem (item ("Add a divider at the playhead",
                        [&session] { session.album().addDivider (session.transport().playhead()); }));
    menu.addItem (item (
        "Remove every divider",
        [&session]
        {
            session.album().clearDividers();
            session.setStatus ("The dividers are gone: one track.");
        },
        ! album.dividers().empty()));
    if (actions.showSongNames) // only where the deck has the song names panel
        menu.addItem (item ("Name the songs (titles, artists, the album)...", call (actions.showSongNames)));
    menu.addSeparator();
    menu.addSubMenu ("Save as an album, one file per song, as",
                     formatsMenu (session,
                                  [actions] (const SaveOptions& format)
                                  {
                                      if (actions.chooseAlbumFolder)
                                          actions.chooseAlbumFolder (format);
                                  }),
                     songs > 1);
    menu.addItem (note ("Dividers can also be dragged; right-click one to remove it"));
    return menu;
}

//==============================================================================
// NORMALIZE

bool canShowNormalizeMenu (Session& session)
{
    if (session.canEditTake())
        return true;
    session.setStatus ("Record or load a take first.");
    return false;
}

juce::PopupMenu makeNormalizeMenu (Session& session)
{
    // The same helper serves the normalizing presets and the measure-only item; the flag decides
    // whether anything changes.
    const auto loudness = [&session] (float target, bool normalize)
    { return [&session, target, normalize] { session.startLoudness (target, normalize); }; };

    juce::PopupMenu menu;
    menu.addSectionHeader ("Normalize");
    menu.addItem (item ("The loudest moment to -1 dBFS  (N)", [&session] { session.edits().normalizePeak(); }));
    menu.addSeparator();
    menu.addSectionHeader ("As loud as it will be played (LUFS)");
    menu.addItem (item ("-14 LUFS  -  Spotify, YouTube, TikTok, Tidal", loudness (-14.0f, true)));
    menu.addItem (item ("-16 LUFS  -  Apple Music, podcasts", loudness (-16.0f, true)));
    menu.addItem (item ("-23 LUFS  -  broadcast (EBU R128)", loudness (-23.0f, true)));
    menu.addSeparator();
    // The target does not matter when nothing changes; the reading compares with streaming's.
    menu.addItem (item ("Measure the loudness, change nothing", loudness (-14.0f, false)));
    return menu;
}

//==============================================================================
// REC SETUP

juce::PopupMenu makeRecSetupMenu (Session& session, const juce::String& heldHotkeys, const juce::String& hotkeysNote)
{
    auto& recording = session.recording();
    // Both values are read once, to set the ticks and the submenu titles for this build only.
    const auto rolling = recording.alreadyRolling();
    const auto silence = recording.stopAfterSilence();

    juce::PopupMenu menu;
    menu.addSectionHeader ("REC setup");

    juce::PopupMenu before;
    before.addItem (item (
        "Off: REC starts when it is pressed", [&session] { session.recording().setAlreadyRolling (0.0); }, true,
        rolling <= 0.0));
    for (const double seconds : { 10.0, 30.0, 60.0 })
        before.addItem (item (
            "Keep the " + formatDuration (seconds) + " before REC",
            [&session, seconds] { session.recording().setAlreadyRolling (seconds); }, true, rolling == seconds));
    before.addSeparator();
    before.addItem (note ("Lorikeet listens to what the computer plays while it waits, keeping only those seconds, in "
                          "memory (never the microphone). After half an hour without the mouse or keyboard it stops, "
                          "so the computer can sleep."));
    menu.addSubMenu (
        "The tape was already rolling"
            + (rolling > 0.0 ? ": the " + formatDuration (rolling) + " before REC" : juce::String (": off")),
        before);

    menu.addItem (item (
        "Name and split the songs from what is playing (Spotify, YouTube, a player...)",
        [&session] { session.recording().setNameSongs (! session.recording().nameSongs()); }, true,
        recording.nameSongs()));
    menu.addItem (item (
        "Split into songs at the silences when it stops",
        [&session] { session.recording().setSplitAtSilence (! session.recording().splitAtSilence()); }, true,
        recording.splitAtSilence()));
    menu.addSeparator();
    menu.addItem (item (
        "Wait for the sound to start (AUTO REC)",
        [&session] { session.recording().setAutoRecord (! session.recording().autoRecord()); }, true,
        recording.autoRecord()));

    juce::PopupMenu stop;
    stop.addItem (item (
        "Never: STOP stops it", [&session] { session.recording().setStopAfterSilence (0.0); }, true, silence <= 0.0));
    for (const double seconds : { 3.0, 10.0, 30.0, 60.0, 300.0 })
        stop.addItem (item (
            "After " + formatDuration (seconds) + " of silence",
            [&session, seconds] { session.recording().setStopAfterSilence (seconds); }, true, silence == seconds));
    menu.addSubMenu (
        "Stop by itself"
            + (silence > 0.0 ? ": after " + formatDuration (silence) + " of silence" : juce::String (": never")),
        stop);

    menu.addSeparator();
    auto& settings = session.getSettings();
    // Read here only to tick the item; the item's action reads the setting again before flipping
    // it.
    const bool hotkeys = settings.getBool (Settings::Keys::globalHotkeys, Settings::Defaults::globalHotkeys);
    menu.addItem (item (
        "REC, PAUSE and MARK from any program: "
            + (heldHotkeys.isNotEmpty() ? heldHotkeys : juce::String ("Ctrl+Alt+Shift+R, P and M")),
        [&session]
        {
            auto& s = session.getSettings();
            // The flipped value is saved to settings at once; reading it fresh means two menus
            // built from the same state still toggle correctly.
            s.setBool (Settings::Keys::globalHotkeys,
                       ! s.getBool (Settings::Keys::globalHotkeys, Settings::Defaults::globalHotkeys));
            // The desk listens, and takes or lets go of the keys.
            session.sendChangeMessage();
        },
        true, hotkeys));
    if (hotkeysNote.isNotEmpty())
        menu.addItem (note (hotkeysNote));
    return menu;
}

} // namespace lorikeet::ui
