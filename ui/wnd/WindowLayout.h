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
