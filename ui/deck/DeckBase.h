#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/desktop/DesktopOpener.h"
#include "session/Session.h"
#include "ui/deck/DeckMenus.h"
#include "ui/look/CachedLayer.h"
#include "ui/look/FacePainter.h"
#include "ui/look/SkinMenu.h"
#include "ui/widgets/CassetteView.h"
#include "ui/widgets/CounterDisplay.h"
#include "ui/widgets/LampSwitch.h"
#include "ui/widgets/ModeSwitch.h"
#include "ui/widgets/PianoKey.h"
#include "ui/widgets/SmallKey.h"
#include "ui/widgets/VuMeter.h"

namespace lorikeet::ui
{

/** What both deck faces share: the transport's piano keys, the row of small
    edit keys, the RECORD FROM box, the switches, COLORS, the cassette, the
    meters and the counter, the keyboard, the menus and file choosers, the
    quit question and a 60 Hz tick that keeps the face in step with the
    session. Every key calls one session command (or opens a menu or panel):
    the deck never changes the tape itself. Message thread only. */
/** The RECORD FROM box: refilled just before it opens. */
class SourceBox : public juce::ComboBox
{
public:
    SourceBox();
    std::function<void()> beforeShowing;
    /** With the keyboard focus, Space opens the list too (Return and the arrows as in any combo box). */
    bool keyPressed (const juce::KeyPress& key) override;
    void showPopup() override
    {
        if (beforeShowing)
            beforeShowing();
        juce::ComboBox::showPopup();
    }
};

/** The name badge's place on the face. The mouse's clicks pass through to
    the face (which opens About); from the keyboard it is a key of its own. */
class BadgeKey : public juce::Button
{
public:
    BadgeKey();
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void paintButton (juce::Graphics&, bool, bool) override {}
};

/** What the sound server lists, asked on a thread of its own every few
    seconds: a stalled server never holds up the deck. */
class SoundServerWatch : private juce::Thread
{
public:
    explicit SoundServerWatch (AudioCaptureSystem* system);
    ~SoundServerWatch() override;

    struct Seen
    {
        std::vector<OutputEntry> outputs;
        std::vector<ProgramEntry> programs;
        bool canRecordPrograms = false;
        VolumeState volume;
        bool known = false; // false until the first answer
    };
    Seen seen() const;
    /** The output whose volume is read. */
    void watchOutput (const juce::String& deviceId);
    /** Asks again now (the box is about to open) and waits up to `milliseconds`
        for that answer; false when it did not come in time (a stalled server). */
    bool askAndWait (int milliseconds);

private:
    void run() override;
    AudioCaptureSystem* const system;
    mutable std::mutex lock;
    std::condition_variable answeredOne;
    Seen last;
    juce::String deviceId;
    int started = 0, answered = 0; // the queries begun and the last one answered
};

class DeckBase
    : public juce::Component
    , public juce::DragAndDropContainer
    , public juce::FileDragAndDropTarget
    , private juce::Timer
{
public:
    /** The small keys of the edit row, in order. */
    enum SmallKeyIndex
    {
        cutKey,
        keepKey,
        normalizeKey,
        louderKey,
        quieterKey,
        reverseKey,
        undoKey,
        redoKey,
        zoomOutKey,
        zoomInKey,
        fitKey,
        slowVerbKey,
        albumKey,
        cleanUpKey,
        timerKey,
        recSetupKey,
        numSmallKeys
    };

    DeckBase (Session& session, int naturalWidth, int naturalHeight, bool advanced);
    ~DeckBase() override;

    int naturalWidth() const noexcept { return width; }
    int naturalHeight() const noexcept { return height; }

    std::function<void (const juce::String&)> onTitleChange;
    std::function<void (juce::Rectangle<int>)> onBadgeClicked;
    std::function<void()> onBatchConvert;
    /** A skin was chosen under COLORS (the deck has repainted itself). */
    std::function<void()> onSkinChosen;
    /** What else closing would end (from the desk: a running batch), asked about with the deck's own reasons. */
    std::function<juce::StringArray()> otherQuitReasons;
    /** The held system-wide keys, for the REC SETUP menu (from the desk). */
    std::function<juce::String()> heldHotkeys;
    /** Where those keys work, when that needs saying (from the desk). */
    std::function<juce::String()> hotkeysNote;

    //==============================================================================
    // What both faces offer
    virtual void zoomBy (double factor) = 0;
    virtual void zoomToFit() = 0;

    /** Stops a recording, asks once about everything closing would lose, and
        runs `quit` (or not, when the user cancels). */
    void requestQuit (std::function<void()> quit);
    /** Everything closing now would end or lose, one line each; empty when nothing. */
    juce::StringArray quitReasons() const;

    /** The LOAD menu at the LOAD key (also the program's "--qa-load-menu"). */
    void showLoadMenu();
    void chooseFileToLoad (bool asNewTrack);
    void chooseSaveFile (const SaveOptions& format, bool stems);
    void chooseTapeToOpen();
    void chooseTapeToSave();
    void chooseAlbumFolder (const SaveOptions& format);

    /** What a file chooser is asked (title, folder or default file, patterns,
        whether it saves). */
    struct ChooserRequest
    {
        juce::String title;
        juce::File start;
        juce::String patterns;
        bool saving = false;
        bool folder = false;
    };
    /** Runs a chooser and hands over the chosen file (none when cancelled);
        the framework's chooser unless a test puts its own. */
    std::function<void (const ChooserRequest&, std::function<void (const juce::File&)>)> runChooser;
    /** Asks a yes / cancel question (message, yes-button text, action on yes);
        the framework's box unless a test puts its own. */
    std::function<void (const juce::String&, const juce::String&, std::function<void()>)> ask;

    /** Opens a file or folder with the desktop's program for it (what: its
        name in a failure's words); xdg-open unless a test puts its own. */
    std::function<void (const juce::File&, const juce::String&)> openWithDesktop;
    /** What the COLORS menu's items do (public for tests). */
    SkinMenuActions skinMenuActions();

    /** One tick of the face (public for tests, which drive time themselves). */
    void tick();
    /** How long RECORD FROM waits for the server's fresh list as it opens. */
    static constexpr int sourceListWaitMs = 400;
    /** How often the face ticks while nothing on it moves (a change in the
        session brings a tick at once). */
    static constexpr int idleTickHz = 4;
    /** Ticks now when the face is resting (the session changed). */
    void tickIfResting();

    /** Where the shared parts go on a face. */
    struct Layout
    {
        juce::Rectangle<int> cassette, vuLeft, vuRight, counter, sourceBox, sourceLabel, fullLevel, autoRec, loop,
            status;
        int smallKeysY = 0, pianoKeysY = 0, pianoKeyHeight = 86;
        std::array<std::pair<int, int>, numSmallKeys> smallKeyX {}; // x, width; width 0: not on this face
    };

    /** The keys, for tests and for the desk's layout. */
    PianoKey& pianoKey (int index) { return *pianoKeys[(size_t) index]; }
    SmallKey& smallKey (int index) { return *smallKeys[(size_t) index]; }
    juce::ComboBox& sourceBox() { return source; }
    LampSwitch& fullLevelSwitch() { return fullLevel; }
    ModeSwitch& modeSwitch() { return mode; }
    SmallKey& colorsKey() { return colors; }
    CounterDisplay& counter() { return counterDisplay; }
    /** Where the name badge is, for panels that point at it. */
    juce::Component& badgeKey() { return badge; }

    /** The patterns of the sound files LOAD opens, in both letter cases. */
    static juce::String loadablePatterns();
    /** The status line shown on the face now (text, is-error). */
    std::pair<juce::String, bool> statusLine() const;
    /** The window title now. */
    juce::String titleText() const;
    /** The status line offers a take left unfinished: a press on it loads that take. */
    bool statusLineOffersTake() const;
    /** Where the status line is drawn. */
    juce::Rectangle<int> statusArea() const { return layout.status; }

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    /** The controls Tab reaches, in order (the visible and enabled ones). */
    std::vector<juce::Component*> focusOrder();
    void mouseMove (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

protected:
    /** The face's own part of the tick. */
    virtual void tickFace (double elapsed) = 0;
    /** The face's own painting that never moves (drawn once into the face's
        layer), and what changes (drawn on every paint). */
    virtual void paintFaceStatic (juce::Graphics&) {}
    virtual void paintFace (juce::Graphics&) {}
    /** Where the face's own parts go. */
    virtual void layOutFace() = 0;
    /** The face's own controls in reading order: those read before the row
        of small keys (the waveform, the lanes), and those after the piano
        keys (knobs, strips). Tab follows the header row, these, the keys. */
    virtual std::vector<juce::Component*> controlsBeforeKeys() { return {}; }
    virtual std::vector<juce::Component*> controlsAfterKeys() { return {}; }

    void setLayout (const Layout& l) { layout = l; }
    /** The output's peaks (left, right) at the last meter reading. */
    std::pair<float, float> lastPeaks() const noexcept { return peaks; }
    const Layout& getLayout() const noexcept { return layout; }
    juce::Rectangle<int> badgeArea() const;

    Session& session;
    const bool advancedFace;

    void showSaveMenu();
    void showAlbumMenu();
    void showNormalizeMenu();
    void showRecSetupMenu();
    void showEjectMenu();
    void showSkinMenu();
    /** The slowed + reverb panel for the current track, at `anchor` (the
        SLOW + VERB key when none). */
    void openSlowedReverb (juce::Component* anchor = nullptr);
    /** True when `command` may not run now; the session's reason is on the status line. */
    bool refused (Command command);
    DeckMenuActions menuActions();
    void cleanUp();
    void showSongNames();
    /** The timer panel, at the TIMER key. */
    void openTimer();

private:
    void timerCallback() override { tick(); }
    /** Gives every control its place in the Tab order. */
    void setFocusOrder();
    /** A click anywhere on the face leaves the keyboard with the face. */
    struct ClickKeepsKeys : public juce::MouseListener
    {
        explicit ClickKeepsKeys (DeckBase& f) : face (f) {}
        void mouseDown (const juce::MouseEvent& e) override;
        DeckBase& face;
    };
    ClickKeepsKeys clickKeepsKeys { *this };
    void wireKeys();
    void refreshSource();
    void setEnabledKeys();

    const int width, height;
    Layout layout;
    FacePainter face;
    CachedLayer faceLayer;
    void paintStatic (juce::Graphics& g);
    DesktopOpener opener;

    VuMeter vuLeft { "L" }, vuRight { "R" };
    CounterDisplay counterDisplay;
    CassetteView cassette;
    std::array<std::unique_ptr<PianoKey>, PianoKey::numKeys> pianoKeys;
    std::array<std::unique_ptr<SmallKey>, numSmallKeys> smallKeys;
    SourceBox source;
    std::unique_ptr<SoundServerWatch> watch;
    LampSwitch fullLevel { "FULL LEVEL" }, autoRec { "AUTO REC" }, loop { "LOOP" };
    ModeSwitch mode;
    SmallKey colors { "COLORS" };
    BadgeKey badge;
    std::unique_ptr<juce::FileChooser> chooser;
    std::vector<RecordSource> sourceItems;
    void refreshFullLevelTip();
    void refreshTimerKey();
    void refreshRecTip();
    double recTipFor = -1.0; // the seconds before REC the tip tells of

    std::pair<float, float> peaks { 0.0f, 0.0f };
    double lastTick = 0.0, meterTime = 0.0;
    bool oddTick = false;
    int ticks = 0;
    juce::String lastTitle;
    std::pair<juce::String, bool> lastStatus;
    int winding = 0; // -1 REW held, +1 F.FWD held
    bool sourceFromServer = false;
    double lastMoving = 0.0;
    static constexpr double restingNeedle = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckBase)
};

} // namespace lorikeet::ui
