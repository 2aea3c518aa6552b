/*
 * Collects sound files into a list and converts them in one run through a batch::Converter, which
 * the panel never waits on. A timer calls tick 20 times a second: it compares the converter's
 * adding and converting flags and change count with the last poll, copies the entries into shown
 * when the count moved, writes a summary when a phase ends, and greys or enables the controls. The
 * keys, file drops, choosers and Delete key all lead into addFiles, startNow, removeSelected and
 * clearList, and each of these returns early while the converter is busy. The format, bit rate,
 * destination and switches are read from the session's settings at construction and written back
 * on each change; chosenSettings packs them for a run. The chooser, desktop opener and recording
 * check are std::function members set in the constructor, so they can be swapped out.
 */
#include "ui/batch/BatchConvertPanel.h"

#include <cmath>

#include "formats/AudioWriter.h"
#include "settings/Folders.h"
#include "ui/TapeLookAndFeel.h"
#include "ui/deck/DeckBase.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

namespace
{
// Layout in pixels; the constants in this group are y positions measured down from the panel's
// top.
constexpr int margin = 16;
constexpr int titleTop = 8, titleHeight = 30, introTop = 40, introHeight = 30;
constexpr int keysTop = 76, keyHeight = 26, keyGap = 8, rowHeight = 38;
// 76 + 26 + 8 = 110: the list starts just below the row of top keys.
constexpr int listTop = keysTop + keyHeight + 8;
constexpr int statusHeight = 20, spinnerSize = 14;
constexpr int boxHeight = 24, labelWidth = 64, formatBoxWidth = 170, qualityBoxWidth = 110;
constexpr int noteHeight = 28, changeKeyWidth = 96, bottomKeyHeight = 30;

// Measured up from the bottom edge.
constexpr int choicesFromBottom = 168, noteFromBottom = 140, saveIntoFromBottom = 100, bottomKeysFromBottom = 48;
constexpr int statusFromBottom = 200;

// Colour of the UNREADABLE tag drawn in a row.
const juce::Colour unreadableColour { 0xFFB3241E };

// Indexed by Key, so the order must match the enum; these become the keys' accessible titles.
const char* const keyTitles[] = {
    "Add files", "Add folder",        "Remove", "Clear", "Change the destination folder", "Convert all",
    "Cancel",    "Open output folder"
};

// Same Key order; the constructor copies them into tips so refreshEnabled can put a key's own tip
// back after showing why it was greyed.
const char* const keyTips[] = {
    "Choose sound files: WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A / AAC or WMA (or drop them here)",
    "Add the sound files in a folder",
    "Take the chosen files off the list (Delete)",
    "Empty the list",
    "Choose the folder the converted files go into",
    "Convert every file on the list that is not done yet",
    "Stop: the file being converted is left out, the ones done are kept",
    "Opens the folder the converted files go into",
};

// The tips of the non-key controls, restored by refreshEnabled whenever they are enabled again.
const char* const formatTip = "What the files are converted to";
const char* const qualityTip = "The bit rate (the encoder uses the nearest it offers)";
const char* const subfoldersTip = "Also take the files in the folders inside a folder you add";
const char* const downmixTip =
    "Files with more than two channels (5.1, 7.1...) are mixed down to stereo - centre and surrounds at -3 dB, the "
    "LFE left out, never clipping. Off: they are left out, and say so.";

// Why a control is greyed.
const char* const whileConvertingList = "Not while converting: the list stays as it is until the run ends (CANCEL "
                                        "stops it)";
// Also used for CHANGE..., FORMAT, QUALITY and the downmix switch, since chosenSettings reads them
// only when a run starts.
const char* const whileConvertingChoice = "Not while converting: the run keeps the choices it started with";
const char* const whileConvertingStart = "Converting now: CANCEL stops the run";
const char* const whileAdding = "Not while files are being added - a moment";
const char* const nothingToCancel = "Nothing is being converted";

// Start folder for the add choosers: the folder files were last picked from, or the music folder
// when no folder is stored.
juce::File sourceFolder (const Settings& settings)
{
    const auto folder = settings.getFolder (Settings::Keys::batchSourceFolder);
    return folder != juce::File() ? folder : Folders::musicFolder();
}
} // namespace

// Order matters: the controls are built first, then the stored choices are loaded with
// dontSendNotification so loading writes nothing back, then the hooks are set, and only then do
// the first tick and the timer run.
BatchConvertPanel::BatchConvertPanel (Session& s) : session (s)
{
    setTitle ("Batch convert");
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    for (int i = 0; i < numKeys; ++i)
    {
        // keys and tips share the index i, so tips[k] is always the tip of key k.
        auto& key = keys[(size_t) i];
        key.setTitle (keyTitles[i]);
        tips[(size_t) i] = keyTips[i];
        key.setTooltip (keyTips[i]);
        addAndMakeVisible (key);
    }
    getKey (addFilesKey).onClick = [this] { chooseFiles(); };
    getKey (addFolderKey).onClick = [this] { chooseFolder(); };
    getKey (removeKey).onClick = [this] { removeSelected(); };
    getKey (clearKey).onClick = [this] { clearList(); };
    getKey (changeKey).onClick = [this] { chooseDestination(); };
    getKey (convertKey).onClick = [this] { start(); };
    getKey (cancelKey).onClick = [this] { cancel(); };
    getKey (openFolderKey).onClick = [this] { openOutputFolder(); };

    // ComboBox item IDs are format + 1 because ID 0 means no selection; onChange subtracts the 1
    // again.
    for (const int f : batchText::formatOrder())
        formatBox.addItem (batchText::formatName (f), f + 1);
    // The batch window has no shortcuts of its own to keep: its boxes and list take the focus on a click too.
    for (juce::Component* c :
         { (juce::Component*) &formatBox, (juce::Component*) &qualityBox, (juce::Component*) &list })
        c->setHasFocusOutline (true);
    formatBox.setTitle ("Format");
    formatBox.setTooltip (formatTip);
    formatBox.onChange = [this]
    {
        // ID 0 (the box emptied) is ignored, so no invalid format reaches setFormat.
        if (formatBox.getSelectedId() > 0)
            setFormat (formatBox.getSelectedId() - 1);
    };
    addAndMakeVisible (formatBox);

    qualityBox.setTitle ("Quality");
    qualityBox.setTooltip (qualityTip);
    qualityBox.onChange = [this]
    {
        // refreshQuality uses each rate in kbps as its item ID, so the selected ID is the rate
        // itself.
        if (qualityBox.getSelectedId() > 0)
            setKbps (qualityBox.getSelectedId());
    };
    // Added hidden; refreshQuality shows it only when the format has bit rates.
    addChildComponent (qualityBox);

    subfoldersSwitch.setTitle ("Include subfolders");
    subfoldersSwitch.setTooltip (subfoldersTip);
    subfoldersSwitch.onClick = [this] { setIncludeSubfolders (subfoldersSwitch.getToggleState()); };
    addAndMakeVisible (subfoldersSwitch);

    downmixSwitch.setTitle ("Mix down to stereo");
    downmixSwitch.setTooltip (downmixTip);
    downmixSwitch.onClick = [this] { setDownmix (downmixSwitch.getToggleState()); };
    addAndMakeVisible (downmixSwitch);

    list.setTitle ("Files");
    list.setDescription ("The files to convert, each with its state");
    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setMultipleSelectionEnabled (true);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (TapeLookAndFeel::darkField));
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::black);
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    folderLabel.setTitle ("Save into");
    folderLabel.setTooltip ("Where the converted files go");
    folderLabel.setFont (Fonts::interface (12.0f));
    folderLabel.setMinimumHorizontalScale (1.0f);
    folderLabel.setColour (juce::Label::backgroundColourId, juce::Colour (TapeLookAndFeel::darkField));
    addAndMakeVisible (folderLabel);

    // The choices kept from last time.
    const auto& settings = session.getSettings();
    format = settings.getIntClamped (Settings::Keys::batchFormat, Settings::Defaults::batchFormat,
                                     Settings::Defaults::minSaveFormat, Settings::Defaults::maxSaveFormat);
    // A stored rate of zero or less falls back to the default, as setKbps would refuse it.
    kbps = settings.getInt (Settings::Keys::batchKbps, Settings::Defaults::batchKbps);
    if (kbps <= 0)
        kbps = Settings::Defaults::batchKbps;
    const auto folderPath = settings.getString (Settings::Keys::batchFolder);
    // Only text starting with '/' is taken as a stored folder; any other text gives
    // defaultDestination.
    destination = folderPath.startsWithChar ('/') ? juce::File (folderPath) : defaultDestination();
    folderLabel.setText (destination.getFullPathName(), juce::dontSendNotification);
    subfoldersSwitch.setToggleState (
        settings.getBool (Settings::Keys::batchSubfolders, Settings::Defaults::batchSubfolders),
        juce::dontSendNotification);
    downmixSwitch.setToggleState (settings.getBool (Settings::Keys::batchDownmix, Settings::Defaults::batchDownmix),
                                  juce::dontSendNotification);
    // No notification, so setFormat does not run here; refreshQuality then fills QUALITY for the
    // loaded format.
    formatBox.setSelectedId (format + 1, juce::dontSendNotification);
    refreshQuality();

    // A paused recording counts as recording too.
    isRecording = [this]
    {
        const auto state = session.getState();
        return state == Session::State::recording || state == Session::State::recordingPaused;
    };
    openInDesktop = [this] (const juce::File& folder, DesktopOpener::Callback done)
    { opener.open (folder, std::move (done)); };
    // The SafePointer covers the chooser finishing after the panel is deleted. The panel owns the
    // chooser, so launching a new one replaces the previous one. The fourth constructor argument
    // enables the native dialog only for single selection.
    runChooser = [safe = juce::Component::SafePointer<BatchConvertPanel> (this)] (
                     const ChooserRequest& request, std::function<void (const juce::Array<juce::File>&)> done)
    {
        if (safe == nullptr)
            return;
        auto& self = *safe.getComponent();
        // Several files come from the framework's own chooser: the desktop's
        // helper joins the chosen paths with ":", which a name may hold.
        self.chooser =
            std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns, ! request.multiple);
        using FBC = juce::FileBrowserComponent;
        // A folder request can pick directories only; a file request picks files, and several only
        // when multiple is set.
        const int chooserFlags =
            request.folder ? FBC::openMode | FBC::canSelectDirectories
                           : FBC::openMode | FBC::canSelectFiles | (request.multiple ? FBC::canSelectMultipleItems : 0);
        // done is not called once the panel is gone; a dismissed dialog hands over an empty array,
        // which every caller checks.
        self.chooser->launchAsync (chooserFlags,
                                   [safe, done] (const juce::FileChooser& fc)
                                   {
                                       if (safe != nullptr)
                                           done (fc.getResults());
                                   });
    };

    // Ticking once before the timer starts means the first paint already shows the converter's
    // state.
    setSize (panelWidth, panelHeight);
    tick();
    startTimerHz (ticksPerSecond);
}

BatchConvertPanel::~BatchConvertPanel()
{
    // Stopped first so no tick runs during teardown, and the model is detached so the list no
    // longer calls back into the panel.
    stopTimer();
    list.setModel (nullptr);
}

juce::File BatchConvertPanel::defaultDestination()
{
    // Not created here; openOutputFolder says it appears with the first converted file.
    return Folders::musicFolder().getChildFile ("Lorikeet Converted");
}

//==============================================================================
// Files

void BatchConvertPanel::addFiles (const juce::StringArray& paths)
{
    // Refused while converting, like dropping and the add keys; allowed while an earlier add is
    // still running.
    if (converter.isConverting() || paths.isEmpty())
        return;
    // INCLUDE SUBFOLDERS is read now, when the paths are handed over.
    converter.addFiles (paths, subfoldersSwitch.getToggleState());
    // Taken as adding even when the thread is done already: the summary follows.
    wasAdding = true;
    // Ticking now greys the keys and can write the summary at once, without waiting for the timer.
    tick();
}

void BatchConvertPanel::addFilesAndConvert (const juce::StringArray& paths)
{
    addFiles (paths);
    // Set after addFiles; the first tick that finds no add running clears it and calls startNow,
    // possibly in the tick just below. If a run is under way then, startNow returns and nothing
    // new starts.
    convertAfterAdding = true;
    tick();
}

void BatchConvertPanel::chooseFiles()
{
    if (converter.isConverting())
        return;
    // Request fields: title, start folder, patterns, folder = false, multiple = true.
    runChooser ({ "Add sound files", sourceFolder (session.getSettings()), DeckBase::loadablePatterns(), false, true },
                [this] (const juce::Array<juce::File>& chosen)
                {
                    juce::StringArray paths;
                    for (const auto& file : chosen)
                        if (file != juce::File())
                            paths.add (file.getFullPathName());
                    if (paths.isEmpty())
                        return;
                    // Remembered for sourceFolder, so the next chooser opens where this one ended.
                    session.getSettings().setFolder (Settings::Keys::batchSourceFolder,
                                                     chosen.getFirst().getParentDirectory());
                    addFiles (paths);
                });
}

void BatchConvertPanel::chooseFolder()
{
    if (converter.isConverting())
        return;
    // folder = true, multiple = false, no patterns; only the first result is used, and only when
    // it is a directory.
    runChooser ({ "Add a folder of sound files", sourceFolder (session.getSettings()), {}, true, false },
                [this] (const juce::Array<juce::File>& chosen)
                {
                    if (! chosen.isEmpty() && chosen.getFirst().isDirectory())
                        addFiles ({ chosen.getFirst().getFullPathName() });
                });
}

void BatchConvertPanel::chooseDestination()
{
    if (converter.isConverting())
        return;
    // The chooser opens at the destination only if that folder exists already, else at the music
    // folder.
    const auto start = destination.isDirectory() ? destination : Folders::musicFolder();
    runChooser ({ "Where the converted files go", start, {}, true, false },
                [this] (const juce::Array<juce::File>& chosen)
                {
                    if (! chosen.isEmpty() && chosen.getFirst().isDirectory())
                        setDestination (chosen.getFirst());
                });
}

void BatchConvertPanel::removeSelected()
{
    // The rows are indexes into shown, the copy from the last poll, so removing is refused while
    // the converter is adding or converting.
    if (converter.isConverting() || converter.isAdding())
        return;
    const auto selected = list.getSelectedRows();
    if (selected.isEmpty())
        return;
    // Copies the ListBox's SparseSet of selected rows into a plain array of row indexes.
    juce::Array<int> rows;
    for (int i = 0; i < selected.size(); ++i)
        rows.add (selected[i]);
    converter.remove (rows);
    list.deselectAllRows();
    // The old summary spoke of the list before the removal, so it is dropped.
    summary.clear();
    tick();
}

void BatchConvertPanel::clearList()
{
    if (converter.isConverting() || converter.isAdding())
        return;
    converter.clear();
    list.deselectAllRows();
    summary.clear();
    tick();
}

//==============================================================================
// Runs

void BatchConvertPanel::start()
{
    startNow();
}

void BatchConvertPanel::startNow()
{
    // The same guards as the CONVERT ALL key's enabled state, so a call from addFilesAndConvert or
    // from tests is refused alike.
    if (converter.isConverting() || converter.isAdding())
        return;
    const auto entries = converter.entries();
    runFiles = 0;
    doneBeforeRun = 0;
    // Files done earlier are counted apart so the summary and "n of m" cover this run only;
    // cantConvert files are not counted. Example: 2 done, 1 cantConvert and 2 waiting give
    // runFiles 2 and doneBeforeRun 2.
    for (const auto& entry : entries)
    {
        if (entry.state == batch::BatchEntry::done)
            ++doneBeforeRun;
        else if (entry.state != batch::BatchEntry::cantConvert)
            ++runFiles;
    }
    summary.clear();
    converter.convertAll (chosenSettings());
    wasConverting = true; // as above: the run's summary follows even when it is over already
    tick();
}

void BatchConvertPanel::cancel()
{
    // Also drops a pending convert-after-adding, so CANCEL during an add keeps the run from
    // starting.
    converter.cancel();
    convertAfterAdding = false;
}

void BatchConvertPanel::openOutputFolder()
{
    // Copied so the failure message names this folder even if the destination changes before the
    // outcome arrives.
    const auto folder = destination;
    if (! folder.isDirectory())
    {
        // Made by the first file converted into it; nothing to show before that.
        showStatus ("Nothing converted yet: " + folder.getFullPathName()
                    + " is made when the first file is converted.");
        return;
    }
    openInDesktop (
        folder,
        [safe = juce::Component::SafePointer<BatchConvertPanel> (this), folder] (const DesktopOpener::Outcome& outcome)
        {
            if (outcome.opened)
                return;
            // Posted to the message thread, and dropped if the panel is gone by then.
            juce::MessageManager::callAsync (
                [safe, folder]
                {
                    if (safe != nullptr)
                        safe->showStatus (DesktopOpener::couldNotOpen ("The output folder", folder));
                });
        });
}

void BatchConvertPanel::showStatus (const juce::String& text)
{
    // Shown through statusFacts in place of a summary, until the next phase end or list change
    // replaces it.
    summary = text;
    repaint();
}

//==============================================================================
// The choices

void BatchConvertPanel::setFormat (int newFormat)
{
    // Formats not in formatOrder are ignored without a word.
    if (! batchText::formatOrder().contains (newFormat))
        return;
    format = newFormat;
    session.getSettings().setInt (Settings::Keys::batchFormat, format);
    // Re-selected without notification, so the box's onChange does not call back into setFormat.
    formatBox.setSelectedId (format + 1, juce::dontSendNotification);
    // kbps itself is kept, so after a format without bit rates the earlier choice comes back as
    // the nearest rate.
    refreshQuality();
    repaint();
}

void BatchConvertPanel::setKbps (int newKbps)
{
    if (newKbps <= 0)
        return;
    // Stored as asked even when the format lacks that exact rate; refreshQuality selects the
    // nearest one offered.
    kbps = newKbps;
    session.getSettings().setInt (Settings::Keys::batchKbps, kbps);
    refreshQuality();
}

void BatchConvertPanel::refreshQuality()
{
    // Example: rates 128, 192, 256 and 320 with kbps 300 select 320 (distance 20). A tie keeps the
    // earlier rate, as the test is strict.
    const auto rates = batch::bitRatesFor (format);
    // Cleared without notification, so onChange does not fire setKbps while the box is refilled.
    qualityBox.clear (juce::dontSendNotification);
    if (rates.isEmpty())
    {
        // paint also leaves out the QUALITY label while the box is hidden.
        qualityBox.setVisible (false);
        return;
    }
    int nearest = rates.getFirst();
    for (const int rate : rates)
    {
        qualityBox.addItem (juce::String (rate) + " kbps", rate);
        if (std::abs (rate - kbps) < std::abs (nearest - kbps))
            nearest = rate;
    }
    qualityBox.setSelectedId (nearest, juce::dontSendNotification);
    qualityBox.setVisible (true);
}

void BatchConvertPanel::setDestination (const juce::File& folder)
{
    // Taken as given: the folder may not exist yet.
    destination = folder;
    session.getSettings().setString (Settings::Keys::batchFolder, folder.getFullPathName());
    folderLabel.setText (folder.getFullPathName(), juce::dontSendNotification);
}

void BatchConvertPanel::setIncludeSubfolders (bool on)
{
    // Without notification, so onClick does not call here again when this is called from code.
    subfoldersSwitch.setToggleState (on, juce::dontSendNotification);
    session.getSettings().setBool (Settings::Keys::batchSubfolders, on);
}

void BatchConvertPanel::setDownmix (bool on)
{
    downmixSwitch.setToggleState (on, juce::dontSendNotification);
    session.getSettings().setBool (Settings::Keys::batchDownmix, on);
    list.repaint(); // the rows that need it say so, or not
}

batch::Settings BatchConvertPanel::chosenSettings() const
{
    batch::Settings settings;
    settings.format = format;
    // The rate QUALITY shows wins over the stored kbps; kbps is used only when the box is hidden
    // or has nothing selected.
    settings.kbps = qualityBox.isVisible() && qualityBox.getSelectedId() > 0 ? qualityBox.getSelectedId() : kbps;
    settings.folder = destination;
    settings.downmix = downmixSwitch.getToggleState();
    settings.workers = 1;
    return settings;
}

//==============================================================================
// Polling

batchText::StatusFacts BatchConvertPanel::statusFacts() const
{
    // Built from the last poll's values, so the status agrees with the greyed controls; only
    // overall is read live.
    batchText::StatusFacts facts;
    facts.adding = wasAdding;
    facts.converting = wasConverting;
    facts.recording = recordingNow;
    facts.toConvert = runFiles;
    int finished = 0;
    // Counts every finished row, including those done before the run, hence the doneBeforeRun
    // subtracted below.
    for (const auto& entry : shown)
        if (entry.state == batch::BatchEntry::done || entry.state == batch::BatchEntry::failed
            || entry.state == batch::BatchEntry::cancelled)
            ++finished;
    // The position of the file being converted: finished this run + 1, clamped to 1..runFiles.
    // Example: runFiles 3, doneBeforeRun 2, finished 3 gives 3 - 2 + 1 = 2, "2 of 3"; with
    // runFiles 0 it is 0.
    facts.underWay = juce::jlimit (juce::jmin (1, runFiles), runFiles, finished - doneBeforeRun + 1);
    facts.overall = converter.overallProgress();
    facts.summary = summary;
    facts.listSize = (int) shown.size();
    return facts;
}

void BatchConvertPanel::tick()
{
    // isRecording may have been cleared, which counts as not recording.
    const bool recording = isRecording != nullptr && isRecording();
    converter.setRecording (recording);

    const bool adding = converter.isAdding(), converting = converter.isConverting();
    const int change = converter.getChangeCount();
    // Compared with the previous poll before the was-flags are overwritten below.
    const bool stateChanged = adding != wasAdding || converting != wasConverting || recording != recordingNow;
    // seenChange starts at -1, so the first tick copies the entries whenever the count is anything
    // else.
    const bool listChanged = change != seenChange;
    recordingNow = recording;

    if (listChanged)
    {
        seenChange = change;
        shown = converter.entries();
        list.updateContent();
    }
    // Summaries are written on the falling edge of each phase. The run summary subtracts
    // doneBeforeRun, so 5 done with 2 done before reports 3.
    if (wasAdding && ! adding)
        summary = batchText::addSummary (converter.addCounts());
    if (wasConverting && ! converting)
    {
        const auto counts = converter.runCounts();
        summary =
            batchText::runSummary (counts.done - doneBeforeRun, counts.failed, counts.cancelled, counts.cantConvert);
    }
    wasAdding = adding;
    wasConverting = converting;

    // startNow ticks on its own, so returning here keeps the rest of this tick from running twice.
    if (convertAfterAdding && ! adding)
    {
        convertAfterAdding = false;
        startNow();
        return;
    }

    refreshEnabled();
    // A change repaints everything; otherwise only the status strip is repainted, for the spinner
    // and progress.
    if (stateChanged || listChanged)
    {
        list.repaint();
        repaint();
    }
    else if (adding || converting)
    {
        repaint (statusArea());
    }
    if (adding || converting)
        spinner = std::fmod (spinner + spinnerStep, juce::MathConstants<float>::twoPi);
}

juce::Rectangle<int> BatchConvertPanel::statusArea() const
{
    // Starts 6 px below the list's bottom edge at h - 200.
    return { margin, getHeight() - statusFromBottom + 6, getWidth() - 2 * margin, statusHeight };
}

void BatchConvertPanel::refreshEnabled()
{
    // The polled flags, not the converter's live ones, so the controls match the painted status.
    const bool converting = wasConverting, adding = wasAdding;

    const auto set =
        [this] (juce::Component& control, bool enabled, const juce::String& whyNot, const juce::String& tip)
    {
        control.setEnabled (enabled);
        // When greyed the tooltip gives the reason; when enabled it gives the control's own tip.
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&control))
            client->setTooltip (enabled ? tip : whyNot);
    };

    set (getKey (addFilesKey), ! converting, whileConvertingList, tips[addFilesKey]);
    set (getKey (addFolderKey), ! converting, whileConvertingList, tips[addFolderKey]);
    // While both run, the converting reason wins.
    set (getKey (removeKey), ! converting && ! adding, converting ? whileConvertingList : whileAdding, tips[removeKey]);
    set (getKey (clearKey), ! converting && ! adding, converting ? whileConvertingList : whileAdding, tips[clearKey]);
    set (getKey (convertKey), ! converting && ! adding, converting ? whileConvertingStart : whileAdding,
         tips[convertKey]);
    set (getKey (cancelKey), converting, nothingToCancel, tips[cancelKey]);
    set (getKey (changeKey), ! converting, whileConvertingChoice, tips[changeKey]);
    set (formatBox, ! converting, whileConvertingChoice, formatTip);
    set (qualityBox, ! converting, whileConvertingChoice, qualityTip);
    set (downmixSwitch, ! converting, whileConvertingChoice, downmixTip);
    // Uses the list reason because the switch decides what adding takes in.
    set (subfoldersSwitch, ! converting, whileConvertingList, subfoldersTip);
}

//==============================================================================
// The list

juce::String BatchConvertPanel::rowState (int row) const
{
    if (row < 0 || row >= numRows())
        return {};
    // The state text depends on the downmix switch and on recording, which is why setDownmix and
    // recording changes repaint the list.
    return batchText::rowState (shown[(size_t) row], downmixSwitch.getToggleState(), recordingNow);
}

juce::String BatchConvertPanel::rowTip (int row) const
{
    if (row < 0 || row >= numRows())
        return {};
    return batchText::rowTip (shown[(size_t) row], downmixSwitch.getToggleState());
}

// The row's accessible name: file name, description or "unreadable", state, then the tip unless
// the text holds it already.
juce::String BatchConvertPanel::getNameForRow (int row)
{
    if (row < 0 || row >= numRows())
        return {};
    const auto& entry = shown[(size_t) row];
    const auto what =
        batchText::isUnreadable (entry.facts) ? juce::String ("unreadable") : batch::describe (entry.facts);
    auto text = entry.file.getFileName() + ", " + what + ": " + rowState (row);
    const auto tip = rowTip (row);
    if (tip.isNotEmpty() && ! text.contains (tip))
        text << ". " << tip;
    return text;
}

void BatchConvertPanel::deleteKeyPressed (int)
{
    // The Delete key takes the same path as REMOVE, refusals included.
    removeSelected();
}

void BatchConvertPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= numRows())
        return;
    const auto& skin = SkinList::shared().current();
    const auto& inks = Inks::of (skin);
    const auto& entry = shown[(size_t) row];
    if (selected)
        g.fillAll (skin[Skin::wave].withAlpha (0.25f));

    // Two lines per row: the name and description in the top half, the state in the bottom half.
    const int x = 8, textWidth = width - 2 * x, lineHeight = height / 2;
    const auto nameFont = Fonts::interface (13.0f, true);
    const auto name = entry.file.getFileName();
    // The name is capped at 3/5 of the text width so the description keeps room; drawText adds an
    // ellipsis when the name is cut.
    const int nameWidth = juce::jmin ((int) std::ceil (nameFont.getStringWidthFloat (name)), textWidth * 3 / 5);
    g.setColour (inks[Inks::fieldText]);
    g.setFont (nameFont);
    g.drawText (name, x, 2, nameWidth, lineHeight, juce::Justification::centredLeft, true);

    const int restX = x + nameWidth;
    g.setFont (Fonts::interface (11.0f));
    if (batchText::isUnreadable (entry.facts))
    {
        g.setColour (unreadableColour);
        g.setFont (Fonts::interface (11.0f, true));
        g.drawText ("  -  UNREADABLE", restX, 2, width - x - restX, lineHeight, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (inks[Inks::fieldTextHint]);
        g.drawText ("   " + batchText::rowDescription (entry.facts), restX, 2, width - x - restX, lineHeight,
                    juce::Justification::centredLeft, true);
    }

    // A waiting file that needs a mixdown while MIX DOWN TO STEREO is off is drawn in the error
    // colour, as it will be left out.
    auto stateColour = inks[Inks::fieldTextHint];
    switch (entry.state)
    {
        case batch::BatchEntry::done: stateColour = inks[Inks::fieldAccent]; break;
        case batch::BatchEntry::failed:
        case batch::BatchEntry::cantConvert: stateColour = TapeLookAndFeel::errorColour(); break;
        case batch::BatchEntry::converting: stateColour = inks[Inks::fieldText]; break;
        default: break;
    }
    if (entry.state == batch::BatchEntry::waiting && entry.facts.needsMixdown && ! downmixSwitch.getToggleState())
        stateColour = TapeLookAndFeel::errorColour();
    g.setColour (stateColour);
    g.setFont (Fonts::interface (11.0f, entry.state == batch::BatchEntry::converting));
    g.drawText (rowState (row), x, lineHeight, textWidth, height - lineHeight - 2, juce::Justification::centredLeft,
                true);

    if (entry.state == batch::BatchEntry::converting)
    {
        // The file's progress as a thin bar along the row's foot.
        g.setColour (skin[Skin::wave].withAlpha (0.8f));
        // Progress clamped to 0..1, so the bar never runs past the row's width.
        g.fillRect (0.0f, (float) height - 2.0f, (float) width * (float) juce::jlimit (0.0, 1.0, entry.progress), 2.0f);
    }
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    // The row separator on its last pixel line.
    g.drawHorizontalLine (height - 1, 0.0f, (float) width);
}

//==============================================================================
// Dropping files

bool BatchConvertPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Refused while converting, like addFiles; a drag while files are being added is taken.
    return ! converter.isConverting() && ! files.isEmpty();
}

void BatchConvertPanel::fileDragEnter (const juce::StringArray&, int, int)
{
    // dropLit makes paintOverChildren draw the drop overlay over the list.
    dropLit = true;
    repaint();
}

void BatchConvertPanel::fileDragExit (const juce::StringArray&)
{
    dropLit = false;
    repaint();
}

void BatchConvertPanel::filesDropped (const juce::StringArray& files, int, int)
{
    // Cleared before addFiles, so the overlay goes away even if the files are refused.
    dropLit = false;
    addFiles (files);
    repaint();
}

//==============================================================================
// Layout and drawing

void BatchConvertPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    int x = margin;
    // The top keys sit left to right with fixed widths: x = 16, 134, 258, 350.
    const std::pair<Key, int> topKeys[] = {
        { addFilesKey, 110 }, { addFolderKey, 116 }, { removeKey, 84 }, { clearKey, 72 }
    };
    for (const auto& [key, width] : topKeys)
    {
        getKey (key).setBounds (x, keysTop, width, keyHeight);
        x += width + keyGap;
    }
    subfoldersSwitch.setBounds (w - margin - 180, keysTop, 180, keyHeight);

    // The list runs down to 200 above the bottom, and stays at least one row tall on a short
    // panel.
    list.setBounds (margin, listTop, w - 2 * margin, juce::jmax (rowHeight, h - statusFromBottom - listTop));

    const int choicesY = h - choicesFromBottom;
    formatBox.setBounds (margin + labelWidth, choicesY, formatBoxWidth, boxHeight);
    // 16 + 64 + 170 + 20 = 270, so the box starts at 334; paint uses the same formula for the
    // QUALITY label and the note, so both must change together.
    const int qualityX = margin + labelWidth + formatBoxWidth + 20;
    qualityBox.setBounds (qualityX + labelWidth, choicesY, qualityBoxWidth, boxHeight);
    downmixSwitch.setBounds (w - margin - 190, choicesY, 190, keyHeight);

    const int saveY = h - saveIntoFromBottom;
    getKey (changeKey).setBounds (w - margin - changeKeyWidth, saveY, changeKeyWidth, keyHeight);
    // Starts past the 80 px SAVE INTO label that paint draws and ends one gap before CHANGE....
    folderLabel.setBounds (margin + 80, saveY + 1, w - 2 * margin - 80 - changeKeyWidth - keyGap, keyHeight - 2);

    const int bottomY = h - bottomKeysFromBottom;
    getKey (openFolderKey).setBounds (margin, bottomY, 176, bottomKeyHeight);
    getKey (convertKey).setBounds (w - margin - 130, bottomY, 130, bottomKeyHeight);
    // CANCEL sits to the left of CONVERT ALL, one gap apart.
    getKey (cancelKey).setBounds (w - margin - 130 - keyGap - 96, bottomY, 96, bottomKeyHeight);
}

void BatchConvertPanel::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto area = getLocalBounds().toFloat();
    g.setGradientFill (
        juce::ColourGradient::vertical (skin[Skin::bandLight], area.getY(), skin[Skin::band], area.getBottom()));
    g.fillAll();

    const auto& inks = Inks::of (skin);
    const int w = getWidth(), h = getHeight();
    g.setColour (inks[Inks::bandTitle]);
    g.setFont (Fonts::handwriting (24.0f));
    g.drawText ("BATCH CONVERT", margin, titleTop, w - 2 * margin, titleHeight, juce::Justification::centredLeft);

    g.setColour (inks[Inks::bandTextSoft]);
    g.setFont (Fonts::interface (11.5f));
    // At most two lines, with no horizontal squashing.
    g.drawFittedText ("Changes the format only - nothing of the take on the deck (trim, fades, EQ, speed, reverb) goes "
                      "in. The originals are never changed or replaced.",
                      margin, introTop, w - 2 * margin, introHeight, juce::Justification::topLeft, 2, 1.0f);

    // The status line, with the spinner while the converter is busy.
    const auto status = statusArea();
    const int statusY = status.getY();
    int statusX = margin;
    // While busy, the spinner takes the line's left end and the text moves 20 px right.
    if (wasAdding || wasConverting)
    {
        const auto centre =
            juce::Point<float> ((float) margin + spinnerSize / 2.0f, (float) statusY + statusHeight / 2.0f);
        juce::Path arc;
        // A 252° arc (0 to 1.4π) of radius 6, turned by the spinner angle that tick advances.
        arc.addCentredArc (centre.x, centre.y, spinnerSize / 2.0f - 1.0f, spinnerSize / 2.0f - 1.0f, spinner, 0.0f,
                           juce::MathConstants<float>::pi * 1.4f, true);
        g.setColour (skin[Skin::wave]);
        g.strokePath (arc, juce::PathStrokeType (2.0f));
        statusX += spinnerSize + 6;
    }
    g.setColour (inks[Inks::bandText]);
    g.setFont (Fonts::interface (12.0f, true));
    // One line, squashed to 90% width if it must fit.
    g.drawFittedText (statusText(), statusX, statusY, w - margin - statusX, statusHeight,
                      juce::Justification::centredLeft, 1, 0.9f);

    // The labels of the choices and the note under QUALITY.
    g.setColour (inks[Inks::bandTextSoft]);
    g.setFont (Fonts::interface (11.0f, true));
    const int choicesY = h - choicesFromBottom;
    g.drawText ("FORMAT", margin, choicesY, labelWidth, boxHeight, juce::Justification::centredLeft);
    const int qualityX = margin + labelWidth + formatBoxWidth + 20;
    if (qualityBox.isVisible())
        g.drawText ("QUALITY", qualityX, choicesY, labelWidth, boxHeight, juce::Justification::centredLeft);
    g.drawText ("SAVE INTO", margin, h - saveIntoFromBottom, 80, keyHeight, juce::Justification::centredLeft);

    g.setColour (inks[Inks::bandTextHint]);
    g.setFont (Fonts::interface (10.5f));
    // The note is drawn for every format, whether or not QUALITY is shown.
    g.drawFittedText (batchText::qualityNote (format), qualityX, h - noteFromBottom, w - margin - qualityX, noteHeight,
                      juce::Justification::topLeft, 2, 1.0f);
}

void BatchConvertPanel::paintOverChildren (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    // Drawn over the children so the overlay and the hint cover the list itself.
    const auto area = list.getBounds().toFloat();
    // The drop overlay takes precedence over the empty-list hint.
    if (dropLit)
    {
        g.setColour (skin[Skin::wave].withAlpha (0.18f));
        g.fillRect (area);
        g.setColour (skin[Skin::wave]);
        g.drawRect (area, 2.0f);
        g.setFont (Fonts::interface (16.0f, true));
        g.drawText ("Drop to add", area, juce::Justification::centred);
    }
    else if (shown.empty())
    {
        g.setColour (Inks::of (skin)[Inks::fieldTextHint]);
        g.setFont (Fonts::interface (13.0f));
        g.drawText ("Drop sound files or folders here, or press ADD FILES", area, juce::Justification::centred);
    }
}

} // namespace lorikeet::ui
