/*
 * Computes window and control positions with integer rectangle arithmetic, then hands the results
 * to Window to carry out. For a window and its owner, both rectangles are read first, a spot
 * beside the unmoved owner is tried, and the owner is shifted when that spot fails. Sizes pass
 * through this placement unchanged; positions alone vary. Controls follow a separate path: their
 * rectangles are recorded once and later recomputed from that record for a new client size.
 */
#include "WindowLayout.h"

#include <algorithm>

namespace vexlo::wnd {

namespace {

bool Inside(const Rect& r, const Rect& area) {
    return r.left >= area.left && r.top >= area.top && r.right <= area.right &&
           r.bottom <= area.bottom;
}

Rect At(int left, int top, int width, int height) {
    return Rect{left, top, left + width, top + height};
}

// Moves the rectangle into the area along one axis when it can, keeping its size.
int Clamp(int start, int size, int areaStart, int areaEnd) {
    // The outer max lets the area's start win when the size exceeds the area, so the left or top
    // edge stays in view. In an area 0..1000, start 900 with size 300 gives 700; with size 1200
    // the min gives -200 and the max gives 0.
    return std::max(areaStart, std::min(start, areaEnd - size));
}

}  // namespace

Rect PlaceBeside(const Rect& owner, int width, int height, const Rect& workArea, int gap) {
    const int alignedTop = Clamp(owner.top, height, workArea.top, workArea.bottom);
    const int alignedLeft = Clamp(owner.left, width, workArea.left, workArea.right);
    // Array order is the order of preference. Each candidate is clamped along one axis only;
    // clamping the other could push it back over the owner.
    const Rect candidates[] = {
        At(owner.right + gap, alignedTop, width, height),
        At(owner.left - gap - width, alignedTop, width, height),
        At(alignedLeft, owner.bottom + gap, width, height),
        At(alignedLeft, owner.top - gap - height, width, height),
    };
    for (const Rect& r : candidates) {
        if (Inside(r, workArea)) return r;
    }
    return At(Clamp(owner.right + gap, width, workArea.left, workArea.right), alignedTop, width,
              height);
}

void PlaceBesideOwner(Window& window, Window& owner, const Rect& workArea) {
    const Rect own = window.GetWindowRect();
    const Rect ownerRect = owner.GetWindowRect();
    const BesidePlacement placed =
        PlaceBesideMovingOwner(ownerRect, own.Width(), own.Height(), workArea, kBesideOwnerGapPx);
    // The owner keeps its size, so comparing left and top is enough to tell whether it has to
    // move.
    if (placed.owner.left != ownerRect.left || placed.owner.top != ownerRect.top) {
        owner.MoveWindow(placed.owner, true);
    }
    window.MoveWindow(placed.window, true);
}

BesidePlacement PlaceBesideMovingOwner(const Rect& owner, int width, int height,
                                       const Rect& workArea, int gap) {
    const Rect beside = PlaceBeside(owner, width, height, workArea, gap);
    const bool overlaps = beside.left < owner.right && owner.left < beside.right &&
                          beside.top < owner.bottom && owner.top < beside.bottom;
    // Being inside the area is not proof of a fit: PlaceBeside's fallback is clamped into the area
    // too, but may lie over the owner, hence the overlap test.
    if (Inside(beside, workArea) && !overlaps) return {owner, beside};

    const int ownerWidth = owner.Width(), ownerHeight = owner.Height();
    const int ownerTop = Clamp(owner.top, ownerHeight, workArea.top, workArea.bottom);
    const int ownerLeft = Clamp(owner.left, ownerWidth, workArea.left, workArea.right);
    const int windowTop = Clamp(ownerTop, height, workArea.top, workArea.bottom);
    const int windowLeft = Clamp(ownerLeft, width, workArea.left, workArea.right);
    if (ownerWidth + gap + width <= workArea.Width() && height <= workArea.Height()) {
        if (workArea.right - owner.right >= owner.left - workArea.left) {
            // The width test above keeps this from falling left of the work area. With area
            // 0..1000, owner 200..700, width 400 and gap 8, left is min(200, 92) = 92, so the
            // window takes 600..1000.
            const int left = std::min(ownerLeft, workArea.right - width - gap - ownerWidth);
            return {At(left, ownerTop, ownerWidth, ownerHeight),
                    At(left + ownerWidth + gap, windowTop, width, height)};
        }
        // Mirror case: the owner starts at least width + gap from the area's left edge. An owner
        // at 300..800 with the same window moves to 408, and the window starts at 0.
        const int left = std::max(ownerLeft, workArea.left + width + gap);
        return {At(left, ownerTop, ownerWidth, ownerHeight),
                At(left - gap - width, windowTop, width, height)};
    }
    if (ownerHeight + gap + height <= workArea.Height() && width <= workArea.Width()) {
        if (workArea.bottom - owner.bottom >= owner.top - workArea.top) {
            const int top = std::min(ownerTop, workArea.bottom - height - gap - ownerHeight);
            return {At(ownerLeft, top, ownerWidth, ownerHeight),
                    At(windowLeft, top + ownerHeight + gap, width, height)};
        }
        const int top = std::max(ownerTop, workArea.top + height + gap);
        return {At(ownerLeft, top, ownerWidth, ownerHeight),
                At(windowLeft, top - gap - height, width, height)};
    }
    // The gap is dropped here, and the owner's left is not clamped, so an owner wider than the
    // area keeps its right side in view.
    return {At(workArea.right - ownerWidth, ownerTop, ownerWidth, ownerHeight),
            At(workArea.left, windowTop, width, height)};
}

void AnchorLayout::Add(const Window& window, int id, unsigned anchors) {
    // The client rectangle is stored per item, so controls may be added at different client sizes.
    m_items.push_back({id, anchors, window.GetControlRect(id), window.GetClientRect()});
}

void AnchorLayout::Apply(Window& window, int width, int height) const {
    for (const Item& item : m_items) {
        // Deltas are taken from the recorded size, not the previous call's, so repeated sizing
        // does not accumulate error and returning to the old size restores the old rectangle.
        const int dx = width - item.client.Width();
        const int dy = height - item.client.Height();
        Rect r = item.rect;
        if (item.anchors & kAnchorRight) {
            r.right += dx;
            if (!(item.anchors & kAnchorLeft)) r.left += dx;
        }
        if (item.anchors & kAnchorBottom) {
            r.bottom += dy;
            if (!(item.anchors & kAnchorTop)) r.top += dy;
        }
        // An 80-pixel control anchored left and right would have width -20 at dx = -100; this
        // makes it zero.
        r.right = std::max(r.right, r.left);
        r.bottom = std::max(r.bottom, r.top);
        window.MoveControl(item.id, r);
    }
}

}  // namespace vexlo::wnd
