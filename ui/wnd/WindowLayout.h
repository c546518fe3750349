// Placing windows and the controls of a window the user sizes: worked out here, once for every
// backend, which then only moves what it is told to.
#pragma once

#include <vector>

#include "Window.h"

namespace vexlo::wnd {

// A window of width x height put beside `owner` within the work area: to its right, else to its
// left, else below it, else above it (tops or lefts lined up); when it fits nowhere, as far right
// and down as the work area lets it, over the owner.
Rect PlaceBeside(const Rect& owner, int width, int height, const Rect& workArea, int gap);

// A window of width x height beside `owner`, moving the owner when it must. The owner stays
// where it is when the window fits beside it (PlaceBeside). Else the owner moves along the work
// area as little as lets the two stand side by side, the window on the side with more room,
// or else one above the other. When they fit on the work area neither way, the owner goes to
// its right edge and the window to its left edge: the window then covers the owner's left side
// only, as little of it as the width allows, never its right side.
struct BesidePlacement {
    Rect owner;
    Rect window;
};
BesidePlacement PlaceBesideMovingOwner(const Rect& owner, int width, int height,
                                       const Rect& workArea, int gap);

// Pixels between a window and the owner it opens beside.
constexpr int kBesideOwnerGapPx = 8;

// The one rule of every window that opens beside the tester (the chart, the settings sheet):
// the window goes beside its owner on the work area by PlaceBesideMovingOwner, and the owner
// moves aside when it must, so that neither covers the other's right side (Send, Close).
void PlaceBesideOwner(Window& window, Window& owner, const Rect& workArea);

// Which edges of a control keep their distance to the same edge of the client area when the
// window is sized: left and top stay put by default; right and bottom follow the window's
// right and bottom edges; both of a pair stretch the control.
enum Anchor : unsigned {
    kAnchorLeft = 1,
    kAnchorTop = 2,
    kAnchorRight = 4,
    kAnchorBottom = 8,
    kAnchorAll = kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom,
};

class AnchorLayout {
public:
    // Remembers the control where it is now, in a client area where it is now.
    void Add(const Window& window, int id, unsigned anchors);
    // Moves every control added for a client area of width x height; a control is never made
    // narrower or lower than nothing.
    void Apply(Window& window, int width, int height) const;

private:
    struct Item {
        int id;
        unsigned anchors;
        Rect rect;    // where it was when added
        Rect client;  // the client area then
    };
    std::vector<Item> m_items;
};

}  // namespace vexlo::wnd
