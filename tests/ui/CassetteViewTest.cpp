// The turning cassette: how fast each reel turns for the tape's position and
// speed, when it repaints (and that it repaints only the window), the
// shell's proportions, the tape pack's colour and the label's texts.
#include <cmath>

#include <gtest/gtest.h>

#include "ui/widgets/CassetteView.h"

namespace lorikeet::ui
{

namespace
{
// One full turn in radians; the reel test expects the view to keep both angles in 0..twoPi.
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** How far an angle fell from `before` to `after`, in -pi..pi. */
double fall (double before, double after)
{
    // std::fmod keeps the sign of before - after, so d lands in (-2pi, 2pi), and the two checks
    // below fold it into (-pi, pi]. This lets a turn that wraps past zero still read as a small
    // step: before 0.1 and after 6.2 give an fmod of -6.1, which is at or below -pi, so 2pi is
    // added for a fall of about 0.183.
    auto d = std::fmod (before - after, twoPi);
    if (d > juce::MathConstants<double>::pi)
        d -= twoPi;
    if (d <= -juce::MathConstants<double>::pi)
        d += twoPi;
    return d;
}

// Largest difference over the four channels, 0..255 for 8-bit colours; the pack test allows 3 for
// a match and needs more than 40 for a clear mismatch.
int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}
} // namespace

// 0.056 is the radius of an empty pack and 0.17 of a full one. In between, the radius grows so
// that r squared minus 0.056 squared is proportional to the share. For share 0.5: r² = 0.003136 +
// 0.5 × 0.025764 = 0.016018, so r ≈ 0.1266, not the midpoint 0.113.
TEST (CassetteView, ThePackGrowsFromTheHubToItsFullSizeKeepingTheTapesArea)
{
    EXPECT_NEAR (CassetteView::packRadius (0.0), 0.056, 1.0e-9);
    EXPECT_NEAR (CassetteView::packRadius (1.0), 0.17, 1.0e-4);
    for (const double share : { 0.1, 0.5, 0.9 })
    {
        const auto r = CassetteView::packRadius (share);
        EXPECT_NEAR (r * r - 0.056 * 0.056, share * (0.17 * 0.17 - 0.056 * 0.056), 1.0e-5) << share;
    }
}

// One reel case: the tape's position (at 0 the left reel holds all the tape, and values outside
// 0..1 are clamped), its signed speed, and the seconds that pass in one update.
struct ReelCase
{
    double position, speed, elapsed;
};

// Lets gtest print a failing case by its position and speed; elapsed is left out of the text.
void PrintTo (const ReelCase& c, std::ostream* out)
{
    *out << "position " << c.position << ", speed " << c.speed;
}

class CassetteReels : public ::testing::TestWithParam<ReelCase>
{
};

// Each reel's angle falls by the run of tape divided by its pack radius, using the squared-radius
// rule from the pack test: the left reel uses 1 - d, the right uses d. For position 0.5, speed 1
// and elapsed 0.05: run = 0.01728, both radii are sqrt(0.016018) ≈ 0.1266, so each angle falls by
// about 0.1365.
TEST_P (CassetteReels, TurnAtTheTapesLinearSpeed)
{
    const auto& c = GetParam();
    CassetteView view;
    view.setSize (430, 276);
    view.update (c.position, 0.0, 0.0); // wound there while stopped: the reels stand still
    ASSERT_EQ (view.getLeftAngle(), 0.0);
    ASSERT_EQ (view.getRightAngle(), 0.0);

    // Kept as the baseline for fall, even though the asserts above already fix both angles at
    // zero.
    const auto left = view.getLeftAngle(), right = view.getRightAngle();
    view.update (c.position, c.speed, c.elapsed);
    // Mirrors the view's clamping, so the 1.5 case must turn like position 1: the left reel is the
    // bare hub and the right is a full pack.
    const auto d = juce::jlimit (0.0, 1.0, c.position);
    // A negative speed makes run negative, so the fall is negative and the angle rises instead.
    const auto run = c.speed * 0.3456 * c.elapsed;
    EXPECT_NEAR (fall (left, view.getLeftAngle()), run / std::sqrt (0.003136 + 0.025764 * (1.0 - d)), 1.0e-9);
    EXPECT_NEAR (fall (right, view.getRightAngle()), run / std::sqrt (0.003136 + 0.025764 * d), 1.0e-9);
    // After the -8 rewind or any wrap, the angles must still lie in 0..twoPi, neither negative nor
    // growing without bound.
    for (const auto angle : { view.getLeftAngle(), view.getRightAngle() })
    {
        EXPECT_GE (angle, 0.0);
        EXPECT_LT (angle, twoPi);
    }
}

INSTANTIATE_TEST_SUITE_P (PositionsAndSpeeds, CassetteReels,
                          ::testing::Values (ReelCase { 0.0, 1.0, 0.1 }, ReelCase { 0.25, 1.0, 1.0 / 30.0 },
                                             ReelCase { 0.5, 1.0, 0.05 }, ReelCase { 1.0, 1.0, 0.1 },
                                             ReelCase { 0.7, -8.0, 1.0 / 30.0 }, ReelCase { 1.5, 4.0, 0.02 }));

// At position 0 the left pack is full (radius about 0.17) and the right is the bare hub (0.056).
// At the same linear speed the angle turned is inversely proportional to the radius, so the right
// reel turns about 0.17 / 0.056 ≈ 3.04 times as far.
TEST (CassetteView, AtTheStartTheFullLeftReelTurnsSlowerThanTheEmptyRight)
{
    CassetteView view;
    view.setSize (430, 276);
    view.update (0.0, 1.0, 0.1);
    // Measured from zero, where a fresh view's angles start.
    const auto left = fall (0.0, view.getLeftAngle()), right = fall (0.0, view.getRightAngle());
    EXPECT_GT (left, 0.0);
    EXPECT_LT (left, right);
    EXPECT_NEAR (right / left, 0.17 / 0.056, 0.01);

    // At the end it is the other way round, and rewinding turns them backwards.
    const auto leftBefore = view.getLeftAngle(), rightBefore = view.getRightAngle();
    // Jumping to position 1 with speed -1 swaps the packs: the left is now the bare hub, so it
    // turns backwards further than the full right reel.
    view.update (1.0, -1.0, 0.1);
    const auto leftBack = fall (leftBefore, view.getLeftAngle()), rightBack = fall (rightBefore, view.getRightAngle());
    EXPECT_LT (leftBack, 0.0);
    EXPECT_LT (rightBack, 0.0);
    EXPECT_GT (std::abs (leftBack), std::abs (rightBack));
}

TEST (CassetteView, StoppedAndUnmovedItDoesNothing)
{
    CassetteView view;
    view.setSize (430, 276);
    // Ten frames at speed 0 with an unchanged position must request no repaint.
    for (int i = 0; i < 10; ++i)
        view.update (0.0, 0.0, 1.0 / 30.0);
    EXPECT_EQ (view.getRepaintRequests(), 0);

    // Moves below a ten-thousandth are measured from the position last kept.
    view.update (0.00006, 0.0, 1.0 / 30.0);
    // 0.00009 is only 0.00003 from the last call, and it is still under 1e-4 from the kept 0, so
    // it is dropped too.
    view.update (0.00009, 0.0, 1.0 / 30.0);
    EXPECT_EQ (view.getRepaintRequests(), 0);
    EXPECT_EQ (view.getPosition(), 0.0);
    // This is only 0.00002 past the previous call but over 1e-4 past the kept 0, so it is kept and
    // repaints once; measuring from the last call alone would not have repainted.
    view.update (0.00011, 0.0, 1.0 / 30.0);
    EXPECT_EQ (view.getRepaintRequests(), 1);
    EXPECT_EQ (view.getPosition(), 0.00011);
    EXPECT_EQ (view.getLeftAngle(), 0.0) << "moved while stopped: the packs change, the reels do not turn";
    EXPECT_EQ (view.getRightAngle(), 0.0);

    // Turning, even in place, repaints the window and nothing else.
    view.update (0.00011, 1.0, 1.0 / 30.0);
    EXPECT_EQ (view.getRepaintRequests(), 2);
    // The repaint request covers exactly windowArea, not the whole component.
    EXPECT_EQ (view.getLastRepaintArea(), view.windowArea());
    EXPECT_TRUE (view.getLocalBounds().contains (view.windowArea()));
    // A quarter of 430 × 276 is 29670 square pixels, so the repainted window is a small part of
    // the view.
    EXPECT_LT (view.windowArea().getWidth() * view.windowArea().getHeight(), 430 * 276 / 4);
}

// Compares full snapshots before and after a 0.4 s turn at position 0.3; any changed pixel outside
// windowArea would mean the turn touched more than the window.
TEST (CassetteView, ATurnChangesOnlyTheWindowsPixels)
{
    CassetteView view;
    view.setSize (430, 276);
    // Elapsed 0 sets the position without turning, so the two snapshots differ only by the turn.
    view.update (0.3, 1.0, 0.0);
    const auto before = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    view.update (0.3, 1.0, 0.4);
    const auto after = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    const auto window = view.windowArea();
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                (window.contains (x, y) ? changedInside : changedOutside)++;
    // More than 20 changed pixels inside shows the turn was drawn at all, so the zero outside
    // cannot come from an unchanged picture.
    EXPECT_GT (changedInside, 20) << "the hubs' teeth turned";
    EXPECT_EQ (changedOutside, 0);
}

TEST (CassetteView, TheShellKeepsItsProportionsInsideTheMargins)
{
    for (const auto& size : { juce::Point<int> { 430, 276 }, { 300, 210 }, { 900, 200 }, { 200, 600 } })
    {
        SCOPED_TRACE (size.toString());
        CassetteView view;
        view.setSize (size.x, size.y);
        const auto shell = view.shellBounds();
        const auto room = view.getLocalBounds().toFloat().reduced (16.0f, 14.0f);
        // The aspect ratio is fixed at 1.58. For 900 × 200 the room is 868 × 172, so the shell is
        // 172 high and about 271.8 wide, touching top and bottom. For 200 × 600 the room is 168 ×
        // 572, so the shell is 168 wide and about 106.3 high.
        EXPECT_NEAR (shell.getWidth() / shell.getHeight(), 1.58f, 1.0e-3f);
        // 0.01 px of slack absorbs float rounding at the edges that touch.
        EXPECT_TRUE (room.expanded (0.01f).contains (shell));
        // At least one pair of sides meets the margins, so the shell is as large as the room
        // allows.
        EXPECT_TRUE (std::abs (shell.getWidth() - room.getWidth()) < 0.01f
                     || std::abs (shell.getHeight() - room.getHeight()) < 0.01f);
        EXPECT_NEAR (shell.getCentreX(), room.getCentreX(), 0.01f);
        EXPECT_NEAR (shell.getCentreY(), room.getCentreY(), 0.01f);
        // windowArea is in whole pixels, so it is shrunk by 1 px before the float containment
        // check.
        EXPECT_TRUE (shell.contains (view.windowArea().toFloat().reduced (1.0f)));
    }
}

class CassetteTapePack : public ::testing::TestWithParam<float>
{
};

TEST_P (CassetteTapePack, IsBrownOnTheReelThatHoldsTheTape)
{
    const float scale = GetParam();
    CassetteView view;
    view.setSize (430, 276);
    const auto shell = view.shellBounds();
    // On the left reel, between its second and third ring, just below the hubs' line.
    const juce::Point<float> onPack { shell.getCentreX() - 0.2f * shell.getWidth() + 0.1035f * shell.getWidth(),
                                      shell.getY() + 0.485f * shell.getHeight() + 2.0f };
    // Takes a fresh snapshot on each call, so it reads the view as last updated.
    const auto pixel = [&]
    {
        const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, scale);
        // The point is in component units; at scale 2 the image has twice the pixels, so both
        // coordinates are multiplied by the scale and then truncated.
        return image.getPixelAt ((int) (onPack.x * scale), (int) (onPack.y * scale));
    };
    // A fresh view with no update sits at position 0, where the sampled pixel must be within 3 per
    // channel of the pack colour.
    EXPECT_LE (distance (pixel(), juce::Colour (0xFF9A6C47u)), 3) << "position 0: the left reel holds all the tape";
    // At position 1 the left pack is gone, so the same pixel must differ by more than 40 in some
    // channel.
    view.update (1.0, 0.0, 0.0);
    EXPECT_GT (distance (pixel(), juce::Colour (0xFF9A6C47u)), 40) << "position 1: the left reel is empty";
}

INSTANTIATE_TEST_SUITE_P (Scales, CassetteTapePack, ::testing::Values (1.0f, 2.0f));

// setTape's second argument decides whether the name is shown; when it is false the title reads
// blank tape whatever the name.
TEST (CassetteView, TheLabelShowsTheTapesNameOrBlankTape)
{
    CassetteView view;
    view.setSize (430, 276);
    EXPECT_EQ (view.labelTitle(), "blank tape");
    view.setTape ("Sunday radio", true);
    EXPECT_EQ (view.labelTitle(), "Sunday radio");
    // Changing the shown title requests one repaint, of titleArea alone.
    EXPECT_EQ (view.getRepaintRequests(), 1);
    EXPECT_EQ (view.getLastRepaintArea(), view.titleArea());
    view.setTape ("Sunday radio", true);
    EXPECT_EQ (view.getRepaintRequests(), 1) << "unchanged: nothing to repaint";
    // Turning the flag off switches the shown title back, so it repaints once more.
    view.setTape ("Sunday radio", false);
    EXPECT_EQ (view.labelTitle(), "blank tape");
    EXPECT_EQ (view.getRepaintRequests(), 2);
    // A new name with the flag still off leaves the shown title unchanged, so there is no repaint;
    // repaints follow the shown text.
    view.setTape ("Another name", false);
    EXPECT_EQ (view.getRepaintRequests(), 2) << "still a blank tape";

    EXPECT_EQ (CassetteView::printedLine(), "TYPE I  NORMAL BIAS  C-90");
    EXPECT_EQ (CassetteView::brand(), "Lorikeet");
    EXPECT_TRUE (view.shellBounds().contains (view.titleArea().toFloat()));
}

// The handler is created before setTape and still reports the new title afterwards, so it reads
// the label when asked.
TEST (CassetteView, AScreenReaderHearsTheLabel)
{
    CassetteView view;
    auto handler = view.createAccessibilityHandler();
    EXPECT_EQ (handler->getTitle(), "Cassette");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::image);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "blank tape");
    view.setTape ("Mixtape", true);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Mixtape");
}

} // namespace lorikeet::ui
