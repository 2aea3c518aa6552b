#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "batch/Converter.h"
#include "platform/desktop/DesktopOpener.h"
#include "session/Session.h"
#include "ui/batch/BatchTexts.h"
#include "ui/widgets/LampSwitch.h"
#include "ui/widgets/SmallKey.h"

namespace lorikeet::ui
{

/** The batch convert panel: a list of sound files, each with its state, the
    format, quality and destination they are converted to, and the keys that
    add files, start and cancel a run. The converter thread it holds does the
    adding and converting; the panel polls it on a timer, reads from the
    session whether a recording runs (the run waits meanwhile) and keeps its
    choices in the settings. While a run is under way the list stays as it
    is: the keys that would change it are greyed and say why. Message thread
    only. */
class BatchConvertPanel
    : public juce::Component
    , public juce::FileDragAndDropTarget
    , private juce::ListBoxModel
    , private juce::Timer
{
public:
    static constexpr int panelWidth = 720, panelHeight = 600;
    static constexpr int ticksPerSecond = 20;
    /** How far the spinner turns on each tick while the converter is busy. */
    static constexpr float spinnerStep = 0.42f;

    /** The panel's keys. */
    enum Key
    {
        addFilesKey = 0,
        addFolderKey,
        removeKey,
        clearKey,
        changeKey,
        convertKey,
        cancelKey,
        openFolderKey,
        numKeys
    };

    explicit BatchConvertPanel (Session& session);
    ~BatchConvertPanel() override;

    //==============================================================================
    // Files
    /** Adds files and folders (a folder's sound files, with its subfolders
        when INCLUDE SUBFOLDERS is on). Ignored while converting. */
    void addFiles (const juce::StringArray& paths);
    /** Adds, then starts converting as CONVERT ALL would once the files are on
        the list. */
    void addFilesAndConvert (const juce::StringArray& paths);
    /** ADD FILES...: several files at once, in the framework's own chooser. */
    void chooseFiles();
    /** ADD FOLDER... */
    void chooseFolder();
    /** CHANGE...: where the converted files go. */
    void chooseDestination();
    /** REMOVE: the selected rows. */
    void removeSelected();
    /** CLEAR */
    void clearList();

    //==============================================================================
    // Runs
    /** CONVERT ALL: every file that is not done yet. */
    void start();
    /** CANCEL: the file being converted is left out, the ones done are kept. */
    void cancel();
    /** OPEN OUTPUT FOLDER. A folder that is not there yet is not made: the
        status line says nothing was converted yet. */
    void openOutputFolder();

    bool isConverting() const noexcept { return converter.isConverting(); }
    bool isAdding() const noexcept { return converter.isAdding(); }

    //==============================================================================
    // The choices
    /** A save format (0..7); kept in "batchFormat". */
    void setFormat (int format);
    int getFormat() const noexcept { return format; }
    /** Kept in "batchKbps"; QUALITY shows the nearest rate the format offers. */
    void setKbps (int kbps);
    int getKbps() const noexcept { return kbps; }
    void setDestination (const juce::File& folder);
    const juce::File& getDestination() const noexcept { return destination; }
    void setIncludeSubfolders (bool on);
    void setDownmix (bool on);
    /** What CONVERT ALL hands the converter. */
    batch::Settings chosenSettings() const;
    /** QUALITY is shown: the format has bit rates. */
    bool isQualityShown() const { return qualityBox.isVisible(); }

    /** The folder the converted files go to when none was chosen. */
    static juce::File defaultDestination();

    //==============================================================================
    // What is shown
    juce::String statusText() const { return batchText::status (statusFacts()); }
    int numRows() const noexcept { return (int) shown.size(); }
    const batch::BatchEntry& entryAt (int row) const { return shown[(size_t) row]; }
    /** A row's state text and tooltip, as shown now. */
    juce::String rowState (int row) const;
    juce::String rowTip (int row) const;

    /** One poll of the converter (the panel's timer calls it; tests too). */
    void tick();

    //==============================================================================
    // What tests put in place of the desktop
    struct ChooserRequest
    {
        juce::String title;
        juce::File start;
        juce::String patterns;
        bool folder = false;
        bool multiple = false;
    };
    /** Runs a chooser and hands over what was chosen (nothing when cancelled). */
    std::function<void (const ChooserRequest&, std::function<void (const juce::Array<juce::File>&)>)> runChooser;
    /** Opens a folder in the desktop's file browser. */
    std::function<void (const juce::File&, DesktopOpener::Callback)> openInDesktop;
    /** Whether the session records now (the run waits meanwhile). */
    std::function<bool()> isRecording;

    //==============================================================================
    // The controls, for tests and the window
    SmallKey& getKey (Key key) noexcept { return keys[(size_t) key]; }
    juce::ComboBox& getFormatBox() noexcept { return formatBox; }
    juce::ComboBox& getQualityBox() noexcept { return qualityBox; }
    LampSwitch& getSubfoldersSwitch() noexcept { return subfoldersSwitch; }
    LampSwitch& getDownmixSwitch() noexcept { return downmixSwitch; }
    juce::ListBox& getList() noexcept { return list; }
    juce::Label& getFolderLabel() noexcept { return folderLabel; }
    /** Whether files dragged over the panel light the list now. */
    bool isDropLit() const noexcept { return dropLit; }

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    // The list
    int getNumRows() override { return numRows(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::String getNameForRow (int row) override;
    juce::String getTooltipForRow (int row) override { return rowTip (row); }
    void deleteKeyPressed (int lastRowSelected) override;

    void timerCallback() override { tick(); }
    batchText::StatusFacts statusFacts() const;
    void refreshEnabled();
    juce::Rectangle<int> statusArea() const;
    void refreshQuality();
    void showStatus (const juce::String& text);
    void startNow();

    Session& session;
    batch::Converter converter;
    std::vector<batch::BatchEntry> shown;

    int format = 3, kbps = 320;
    juce::File destination;

    std::array<SmallKey, numKeys> keys { { SmallKey ("ADD FILES..."), SmallKey ("ADD FOLDER..."), SmallKey ("REMOVE"),
                                           SmallKey ("CLEAR"), SmallKey ("CHANGE..."), SmallKey ("CONVERT ALL"),
                                           SmallKey ("CANCEL"), SmallKey ("OPEN OUTPUT FOLDER") } };
    juce::ComboBox formatBox, qualityBox;
    LampSwitch subfoldersSwitch { "INCLUDE SUBFOLDERS" }, downmixSwitch { "MIX DOWN TO STEREO" };
    juce::ListBox list { "Files" };
    juce::Label folderLabel;
    juce::TooltipWindow tooltips { this, 600 };
    std::unique_ptr<juce::FileChooser> chooser;
    DesktopOpener opener;

    // What the last poll saw
    int seenChange = -1;
    bool wasAdding = false, wasConverting = false, recordingNow = false, convertAfterAdding = false;
    int runFiles = 0, doneBeforeRun = 0;
    juce::String summary;
    bool dropLit = false;
    float spinner = 0.0f;
    std::array<juce::String, numKeys> tips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchConvertPanel)
};

} // namespace lorikeet::ui
