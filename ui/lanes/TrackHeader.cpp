/*
 * Draws and drives one row's header in the track lanes, always for whatever track stands at its
 * fixed index, read afresh through the session on each update and paint. update() runs every tick:
 * it refreshes the name, the arm, mute and solo keys and the meter, then compares a Drawn snapshot
 * with the last one so it repaints only when selection, take, take name or status changed. Every
 * change goes through the session: a mix toggle is wrapped in one undo gesture, and a rename or a
 * menu action finds its track again by id when it lands, since tracks can move meanwhile. A press
 * on the grip, dragged past dragDistance, has the session write the track and hands the file to
 * startFileDrag; the grip itself only draws and announces, and the header takes its mouse events.
 */
#include "ui/lanes/TrackHeader.h"

#include "ui/look/Fonts.h"
#include "ui/look/Skin.h"
#include "ui/waveform/WaveformView.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
const juce::Colour selectedBackground { 0xFF2B251D }, background { 0xFF191714 };
const juce::Colour gripBox { 0xFF3A342B }, statusColour { 0xFFFF6B5E };

// Titles count from one: index 0 gives "Track 1".
juce::String trackTitle (int index)
{
    return "Track " + juce::String (index + 1);
}
} // namespace

//==============================================================================
DragGrip::DragGrip (const juce::String& title)
{
    setTitle (title);
    setDescription ("Drag it onto a folder, or onto a track in your audio editor");
    // Presses fall through to the header, whose mouseDown tests gripArea itself, so one press can
    // both select the track and start the drag.
    setInterceptsMouseClicks (false, false);
}

void DragGrip::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto box = getLocalBounds().toFloat();
    g.setColour (gripBox);
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (skin[Skin::cream].withAlpha (0.85f));
    g.setFont (Fonts::interface (9.5f, true));
    g.drawText ("DRAG", box, juce::Justification::centred, false);
}

std::unique_ptr<juce::AccessibilityHandler> DragGrip::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::button);
}

//==============================================================================
TrackHeader::TrackHeader (Session& s, int trackIndex)
    : session (s),
      index (trackIndex),
      level (trackTitle (trackIndex) + " level"),
      grip ("Drag " + trackTitle (trackIndex) + " out as a file")
{
    setTitle (trackTitle (index));
    setDescription ("Right-click for the track menu");
    // The default drag offers the written file as its single URI and passes false for moving
    // files, so a drop target copies it; tests replace this function.
    startFileDrag = [this] (const juce::File& file)
    { juce::DragAndDropContainer::performExternalDragDropOfFiles ({ WaveformView::dragUri (file) }, false, this); };

    name.setTitle ("Track name");
    name.setTooltip ("Double-click to rename the track");
    name.setFont (Fonts::interface (13.0f, true));
    // Gives the name its colours before the first update; colourName remembers them, so the
    // per-tick call after this is cheap.
    colourName();
    // Double-click opens the editor, and losing focus keeps the typed text rather than discarding
    // it.
    name.setEditable (false, true, false);
    keyboard::makeReachable (name); // F2 renames it from the keyboard
    name.setMinimumHorizontalScale (0.8f);
    // The editor opening records the track's id; the text change commits by that id, and the
    // name's presses are passed on in header coordinates so a click on the name selects the track
    // and a right-click opens the menu.
    name.onEditorShow = [this] { startEditing(); };
    name.onTextChange = [this] { commitName(); };
    name.onPress = [this] (const juce::MouseEvent& e) { mouseDown (e.getEventRelativeTo (this)); };
    addAndMakeVisible (name);

    arm.setTitle ("Arm " + trackTitle (index));
    arm.setTooltip ("Arm this track: REC records onto it, from the playhead");
    arm.onClick = [this]
    {
        // No arming during a recording, matching the key that update disables.
        if (session.recording().isRecording())
            return;
        const int count = (int) session.document().tape()->tracks.size();
        // The index is clamped into the track range: with 3 tracks and index 5 it arms 2; with no
        // tracks it arms 0.
        session.tracks().arm (juce::jlimit (0, std::max (0, count - 1), index));
    };
    mute.setTitle ("Mute " + trackTitle (index));
    mute.setTooltip ("Mute the track");
    mute.onClick = [this] { toggleMix (false); };
    solo.setTitle ("Solo " + trackTitle (index));
    solo.setTooltip ("Solo: hear only the soloed tracks");
    solo.onClick = [this] { toggleMix (true); };
    for (auto* key : { &arm, &mute, &solo })
        addAndMakeVisible (*key);

    // The meter lets presses through to the header.
    level.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (level);
    // Hidden until update finds a take on the track.
    addChildComponent (grip);
    setSize (170, 92);
}

TrackHeader::~TrackHeader() = default;

void TrackHeader::colourName()
{
    const auto& skin = SkinList::shared().current();
    // Returns early unless the skin in use has changed since the last call.
    if (nameText == skin[Skin::cream] && nameHighlight == skin[Skin::wave])
        return;
    nameText = skin[Skin::cream];
    nameHighlight = skin[Skin::wave];
    name.setColour (juce::Label::textColourId, skin[Skin::cream]);
    name.setColour (juce::Label::textWhenEditingColourId, skin[Skin::cream]);
    name.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF0D0B09));
    name.setColour (juce::TextEditor::textColourId, skin[Skin::cream]);
    name.setColour (juce::TextEditor::highlightColourId, skin[Skin::wave].withAlpha (0.35f));
}

//==============================================================================
// What the header reads

const Track* TrackHeader::track() const
{
    const auto& tracks = session.document().tape()->tracks;
    // Null when the index is past the end, as after tracks are removed while this row still
    // exists.
    return index < (int) tracks.size() ? &tracks[(size_t) index] : nullptr;
}

int TrackHeader::indexOfId (int id) const
{
    // An id of zero or below, such as -1 for no edit under way, maps to -1 without asking the
    // tape.
    return id > 0 ? session.document().tape()->indexOfTrack (id) : -1;
}

juce::String TrackHeader::statusText() const
{
    const auto& recording = session.recording();
    // RECORDING wins over ARMED when both hold for this track.
    if (recording.isRecording() && recording.trackIndex() == index)
        return "RECORDING";
    if (session.document().armedTrack() == index)
        return "ARMED";
    return {};
}

//==============================================================================
// Every tick

void TrackHeader::update (double elapsed)
{
    const auto tape = session.document().tape(); // keeps the track alive while it is read
    const auto* t = track();
    const bool recording = session.recording().isRecording();

    // A name being edited whose track went away is dropped, never given to another track.
    if (name.isBeingEdited() && editingId > 0 && indexOfId (editingId) < 0)
    {
        editingId = -1;
        // editingId is cleared first, and the editor's text is thrown away, so nothing gets
        // renamed.
        name.hideEditor (true);
    }
    if (t != nullptr && ! name.isBeingEdited())
        name.setText (t->name, juce::dontSendNotification);
    colourName();

    arm.setOn (session.document().armedTrack() == index);
    arm.setEnabled (! recording);
    mute.setOn (t != nullptr && t->mix.mute);
    solo.setOn (t != nullptr && t->mix.solo);
    // Read once per tick and kept, so lastPeak() can hand the value to others without consuming it
    // again.
    peak = session.getPlayer().consumeTrackPeak (index);
    level.update (peak, elapsed);

    // On the first update drawn.valid is false, which forces a repaint.
    Drawn now;
    now.valid = true;
    now.selected = session.document().selectedTrack() == index;
    now.hasTake = t != nullptr && t->hasTake();
    now.takeName = t != nullptr ? t->takeName : juce::String();
    now.status = statusText();
    // The grip shows only with a take; paint writes "empty" in its place otherwise.
    grip.setVisible (now.hasTake);
    if (! drawn.valid || now.selected != drawn.selected || now.hasTake != drawn.hasTake
        || now.takeName != drawn.takeName || now.status != drawn.status)
        repaint();
    drawn = now;
}

//==============================================================================
// Drawing

void TrackHeader::resized()
{
    name.setBounds (6, 4, getWidth() - 28, 22);
    arm.setBounds (10, 46, 26, 22);
    mute.setBounds (38, 46, 26, 22);
    solo.setBounds (66, 46, 26, 22);
    grip.setBounds (gripArea());
    // The meter runs down the right edge; the height is clamped at zero for headers shorter than
    // 12 pixels.
    level.setBounds (getWidth() - 14, 6, 8, std::max (0, getHeight() - 12));
}

void TrackHeader::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const bool selected = session.document().selectedTrack() == index;
    g.fillAll (selected ? selectedBackground : background);
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);

    const auto* t = track();
    // "empty" fills the grip's area when there is no track or no take.
    if (t == nullptr || ! t->hasTake())
    {
        g.setColour (skin[Skin::wave].withAlpha (0.4f));
        g.setFont (Fonts::interface (10.0f));
        g.drawText ("empty", gripArea(), juce::Justification::centred, false);
    }

    const auto status = statusText();
    if (status.isNotEmpty())
    {
        g.setColour (statusColour);
        g.setFont (Fonts::interface (9.5f, true));
        g.drawText (status, juce::Rectangle<int> (10, 70, 140, 16), juce::Justification::centredLeft, false);
    }
}

//==============================================================================
// The mouse

void TrackHeader::mouseDown (const juce::MouseEvent& e)
{
    pressOnGrip = false;
    dragStarted = false;
    // Any press selects the track here, including the right-click, so the menu that follows is for
    // the selected track.
    if (session.document().selectedTrack() != index && track() != nullptr)
        session.tracks().select (index);
    if (e.mods.isPopupMenu())
    {
        showMenu();
        return;
    }
    // A press that opened the menu returned above, so only other presses can start a drag.
    pressOnGrip = gripArea().contains (e.getMouseDownPosition());
}

void TrackHeader::mouseDrag (const juce::MouseEvent& event)
{
    // A drag starts at most once per press, and only after the pointer is farther than
    // dragDistance from the press: exactly 5 pixels away is not enough.
    if (! pressOnGrip || dragStarted || event.position.getDistanceFrom (event.mouseDownPosition) <= dragDistance)
        return;
    dragStarted = true; // once per press, whatever comes of it
    // The session writes the file, or refuses and says why on the status line.
    const auto dragged = session.writeTrackForDrag (index);
    // On an error or with no drag function nothing happens beyond what the session did.
    if (dragged.error.isEmpty() && startFileDrag)
        startFileDrag (dragged.file);
}

void TrackHeader::mouseUp (const juce::MouseEvent&)
{
    // Cleared so the next press starts without a leftover drag.
    pressOnGrip = false;
    dragStarted = false;
}

//==============================================================================
// The keys and the name

void TrackHeader::toggleMix (bool soloKey)
{
    const auto* t = track();
    if (t == nullptr)
        return;
    // A copy of the mix with one flag flipped is what the session receives.
    TrackMix mix = t->mix;
    if (soloKey)
        mix.solo = ! mix.solo;
    else
        mix.mute = ! mix.mute;
    // One click, one undo step; none while recording (undone later, it
    // would bring back the take as it was then, cut short).
    if (session.recording().isRecording())
    {
        session.tracks().setMix (index, mix);
        return;
    }
    session.edits().beginGesture();
    session.tracks().setMix (index, mix);
    session.edits().endGesture();
    // The keys show the change at once instead of waiting for the next update.
    mute.setOn (mix.mute);
    solo.setOn (mix.solo);
}

void TrackHeader::startEditing()
{
    const auto* t = track();
    // With no track editingId is -1, which indexOfId treats as gone, so the commit renames
    // nothing.
    editingId = t != nullptr ? t->id : -1;
}

void TrackHeader::commitName()
{
    // The track may have moved while its name was edited: rename it where it is now.
    const int at = indexOfId (editingId);
    // Cleared before renaming, so a later text change without a new editor renames nothing.
    editingId = -1;
    if (at >= 0)
        session.tracks().rename (at, name.getText());
    // Shows the name as the track now holds it, whatever was typed.
    if (const auto* t = track())
        name.setText (t->name, juce::dontSendNotification);
}

//==============================================================================
// The track menu

juce::PopupMenu TrackHeader::makeMenu()
{
    juce::PopupMenu menu;
    const auto* t = track();
    // An empty menu, which showMenu then declines to show.
    if (t == nullptr)
        return menu;

    const int count = (int) session.document().tape()->tracks.size();
    const bool recording = session.recording().isRecording();
    const bool canMove = session.availability (Command::moveTrack).enabled;
    const bool canRemove = session.availability (Command::removeTrack).enabled;
    const bool canScrap = session.availability (Command::scrapTake).enabled;
    const int id = t->id;
    // The pointer turns null once the header is deleted, which the actions below check.
    juce::Component::SafePointer<TrackHeader> self (this);

    // Each choice runs later: the header may be gone by then, and the
    // track may stand elsewhere; it acts on the track the menu was for.
    const auto run = [self, id] (std::function<void (TrackHeader&, int)> action)
    {
        return [self, id, action]
        {
            if (auto* header = self.getComponent())
            {
                const int at = header->indexOfId (id);
                if (at >= 0)
                    action (*header, at);
            }
        };
    };
    // Item ids start at 1, as a PopupMenu reports 0 when nothing was chosen.
    int itemId = 1;
    const auto add = [&menu, &itemId] (const juce::String& text, bool enabled, std::function<void()> action)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = itemId++;
        item.isEnabled = enabled;
        item.action = std::move (action);
        menu.addItem (std::move (item));
    };

    menu.addSectionHeader (t->name);
    add ("Rename...", true,
         run (
             [] (TrackHeader& h, int at)
             {
                 // This row's editor only renames the track at this row, so it opens only if the
                 // track still stands here.
                 if (at == h.index)
                     h.name.showEditor();
             }));
    // Enabled from the row's index when the menu is built (row 0 cannot move up; with 4 tracks row
    // 3 cannot move down), but the move uses the index found when chosen.
    add ("Move up", index > 0 && canMove, run ([] (TrackHeader& h, int at) { h.session.tracks().move (at, at - 1); }));
    add ("Move down", index < count - 1 && canMove,
         run ([] (TrackHeader& h, int at) { h.session.tracks().move (at, at + 1); }));
    menu.addSeparator();
    add ("Scrap its take", t->hasTake() && ! recording && canScrap,
         run ([] (TrackHeader& h, int at) { h.session.tracks().scrapTake (at); }));
    // Needs at least two tracks, so the last track cannot be removed.
    add ("Remove the track", count >= 2 && ! recording && canRemove,
         run ([] (TrackHeader& h, int at) { h.session.tracks().remove (at); }));
    menu.addSeparator();
    // A disabled line with no action, shown only as a hint.
    add ("To bring it into your audio editor: drag the DRAG grip onto a track there", false, {});
    return menu;
}

void TrackHeader::showMenu (bool atMouse)
{
    auto menu = makeMenu();
    if (menu.getNumItems() == 0)
        return;
    auto options = juce::PopupMenu::Options().withTargetComponent (this);
    // From the keyboard the menu is placed by the header alone, not at the mouse.
    menu.showMenuAsync (atMouse ? options.withMousePosition() : options);
}

bool TrackHeader::keyPressed (const juce::KeyPress& key)
{
    if (keyboard::opensMenu (key))
    {
        showMenu (false);
        return true;
    }
    // F2 renames only with no modifier held and only when a track stands here.
    if (key.getKeyCode() == juce::KeyPress::F2Key && ! key.getModifiers().isAnyModifierKeyDown() && track() != nullptr)
    {
        name.showEditor();
        return true;
    }
    return false;
}

std::unique_ptr<juce::AccessibilityHandler> TrackHeader::createAccessibilityHandler()
{
    // A group with a showMenu action, so a screen reader can open the track menu.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::group,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::showMenu, [this] { showMenu(); }));
}

} // namespace lorikeet::ui
