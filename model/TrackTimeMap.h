#pragma once

#include "model/Tape.h"
#include "model/TimeBases.h"

namespace lorikeet
{

/** Where a track's edit time lies on the deck: the one place that turns edit
    positions into deck positions and back.

    In the one-take deck a deck frame is the first track's edit time divided by
    its speed, at the take's own rate, with no offset. In the multitrack deck
    the deck is the tape: deck = offset + edit / ratio, where
    ratio = speed x take rate / tape rate (1 without a take).

    The rounding rule, for every caller: a single position rounds to the
    nearest frame (halves away from zero); a range's start rounds down and its
    end up, so a range never loses a frame it touches. */
class TrackTimeMap
{
public:
    /** The deck's view of `track` (`multitrack` false: the one-take deck). */
    TrackTimeMap (const Track& track, bool multitrack, double tapeRate) noexcept;

    /** The rate deck frames count at. */
    double deckRate() const noexcept { return rate; }
    /** Edit frames per deck frame. */
    double ratio() const noexcept { return editPerDeck; }

    /** The exact deck position of an edit position, unrounded. */
    double exactDeck (double edit) const noexcept { return double (offset) + edit / editPerDeck; }
    /** The exact edit position of a deck position, unrounded. */
    double exactEdit (double deck) const noexcept { return (deck - double (offset)) * editPerDeck; }

    DeckPosition toDeck (EditPosition e) const noexcept;
    EditPosition toEdit (DeckPosition d) const noexcept;

    /** An edit range on the deck: start rounded down, end rounded up. */
    DeckRange toDeck (EditRange r) const noexcept;
    /** A deck range as an edit range of the track, clamped into the edit
        list's [0, total length], the end never before the start. */
    EditRange toEdit (DeckRange r) const noexcept;

    /** The kept part [trimIn, trimOut) on the deck. */
    DeckRange kept() const noexcept { return toDeck (EditRange { trimIn, trimOut }); }
    /** The kept part with the reverb's ring-out after it. */
    DeckRange keptWithTail() const noexcept;
    /** The end of the whole edit list on the deck (trimmed parts included). */
    DeckPosition wholeEnd() const noexcept { return toDeck (EditRange { 0, total }).end; }
    /** Frames the reverb rings on after the kept part, at the deck's rate. */
    int64_t tail() const noexcept { return tailFrames; }

private:
    double editPerDeck = 1.0;
    int64_t offset = 0;
    double rate = 48000.0;
    int64_t tailFrames = 0;
    int64_t trimIn = 0, trimOut = 0, total = 0;
};

} // namespace lorikeet
