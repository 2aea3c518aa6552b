/*
 * A top-level window that owns one BatchConvertPanel as its content and keeps a raw pointer to it,
 * so it can ask whether a run is going and cancel it. Closing goes from closeButtonPressed,
 * through a question from `ask` while converting, to closeNow. closeNow cancels the panel, hides
 * the window and posts onClosed to the message thread, so the owner can delete the window after
 * the current call has returned. The `closed` flag lets closeNow act once per showing. It also
 * lets the posted callback drop out if show() reopened the window first. SafePointers guard every
 * deferred callback against the window having been deleted in the meantime.
 */
#include "ui/batch/BatchConvertWindow.h"

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

// The final false keeps the window off the desktop until show() adds it, so nothing appears before
// the owner asks.
BatchConvertWindow::BatchConvertWindow (Session& session, std::function<void()> whenClosed)
    : juce::DocumentWindow (windowTitle, SkinList::shared().current()[Skin::desk],
                            juce::DocumentWindow::closeButton | juce::DocumentWindow::minimiseButton, false),
      onClosed (std::move (whenClosed))
{
    // The pointer is taken before release() hands ownership to the window; setContentOwned then
    // sizes the window to the panel.
    auto content = std::make_unique<BatchConvertPanel> (session);
    panel = content.get();
    setContentOwned (content.release(), true);
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (600, 480, 2400, 1800);

    // The default question box. The SafePointer lets the box's result callback find out whether
    // the window still exists when the modal box closes.
    ask = [safe = juce::Component::SafePointer<BatchConvertWindow> (this)] (
              const juce::String& title, const juce::String& message, const juce::String& yes, const juce::String& no,
              std::function<void()> action)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, yes, no,
                                            safe.getComponent(),
                                            juce::ModalCallbackFunction::create (
                                                [safe, action] (int result)
                                                {
                                                    // A result of 0 is the no button or a dismissed box:
                                                    // the action runs only for yes, and only while the
                                                    // window still exists.
                                                    if (result != 0 && safe != nullptr && action)
                                                        action();
                                                }));
    };
}

BatchConvertWindow::~BatchConvertWindow()
{
    // The content is owned, so this deletes the panel while the window is still whole.
    clearContentComponent();
}

void BatchConvertWindow::followSkin()
{
    setBackgroundColour (SkinList::shared().current()[Skin::desk]);
    repaint();
}

void BatchConvertWindow::show()
{
    // Reset so a window shown again after closeNow can close again, and so a pending onClosed from
    // that earlier close drops out.
    closed = false;
    // Without a display there is nothing to show it on (and the framework
    // would fall over trying).
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    if (! isOnDesktop())
    {
        // Centred only when it first goes onto the desktop; a window shown again keeps its place.
        centreWithSize (getWidth(), getHeight());
        addToDesktop();
    }
    setVisible (true);
    toFront (true);
}

void BatchConvertWindow::closeButtonPressed()
{
    // With no run under way there is nothing to lose, so no question is asked.
    if (! panel->isConverting())
    {
        closeNow();
        return;
    }
    ask ("Batch Convert", closeQuestion, "Stop and close", "Keep converting",
         [safe = juce::Component::SafePointer<BatchConvertWindow> (this)]
         {
             if (safe != nullptr)
                 safe->closeNow();
         });
}

void BatchConvertWindow::closeNow()
{
    // Guards against a second close, for example a yes that arrives after the window has already
    // closed.
    if (closed)
        return;
    closed = true;
    panel->cancel();
    setVisible (false);
    // Released by the owner once this call is over.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<BatchConvertWindow> (this)]
        {
            // Checked again because show() may have reopened the window between the post and this
            // call.
            if (safe == nullptr || ! safe->closed)
                return;
            // A copy is taken because onClosed may delete the window, destroying the member while
            // it runs.
            const auto done = safe->onClosed;
            if (done)
                done();
        });
}

} // namespace lorikeet::ui
