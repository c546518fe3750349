// What every window backend's combo boxes do, checked the same way on each: the port box keeps
// its typed text while items are added, a selection sets the text, item data and texts are
// read back by index, and the text the box shows already is not written again.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "Resource.h"
#include "Window.h"

namespace vexlo::test {

// w holds a freshly created main-window template (ProbeDialog).
inline void ExpectPortBoxKeepsItsTextWhileFilled(wnd::Window& w) {
    w.SetControlText(IDC_COM_PORT, "7");
    for (const char* item : {"1", "2", "Auto"}) w.ComboAddString(IDC_COM_PORT, item);
    EXPECT_EQ(w.ComboGetCurSel(IDC_COM_PORT), wnd::CB_ERR);
    EXPECT_EQ(w.GetControlText(IDC_COM_PORT), "7");
    EXPECT_EQ(w.ComboSetCurSel(IDC_COM_PORT, 2), 2);
    EXPECT_EQ(w.GetControlText(IDC_COM_PORT), "Auto");
    EXPECT_EQ(w.ComboSetCurSel(IDC_COM_PORT, -1), wnd::CB_ERR);
    EXPECT_EQ(w.GetControlText(IDC_COM_PORT), "");
    EXPECT_EQ(w.ComboSetItemData(IDC_COM_PORT, 1, -1), 0);
    EXPECT_EQ(w.ComboGetItemData(IDC_COM_PORT, 1), -1);
    EXPECT_EQ(w.ComboSetItemData(IDC_COM_PORT, 2, 39), 0);
    EXPECT_EQ(w.ComboGetItemData(IDC_COM_PORT, 2), 39);
    EXPECT_EQ(w.ComboGetItemData(IDC_COM_PORT, 3), wnd::CB_ERR);
    EXPECT_EQ(w.ComboGetItemText(IDC_COM_PORT, 0), "1");
    EXPECT_EQ(w.ComboGetItemText(IDC_COM_PORT, 3), "");
    EXPECT_EQ(w.ComboAddString(IDC_VIN, "x"), wnd::CB_ERR);  // no combo box
    EXPECT_EQ(w.ComboGetCount(IDC_VIN), wnd::CB_ERR);
}

// w holds a freshly created main-window template. cursor() reads and placeCursor(n) moves the
// cursor of the port box's edit field, as the backend's own control knows it.
inline void ExpectPortBoxKeepsItsCursorForTheTextItShows(
    wnd::Window& w, const std::function<int()>& cursor,
    const std::function<void(int)>& placeCursor) {
    w.SetControlText(IDC_COM_PORT, "/dev/ttyUSB0");
    placeCursor(5);
    ASSERT_EQ(cursor(), 5);
    w.SetControlText(IDC_COM_PORT, "/dev/ttyUSB0");
    EXPECT_EQ(cursor(), 5);
    w.SetControlText(IDC_COM_PORT, "/dev/ttyUSB1");
    EXPECT_EQ(w.GetControlText(IDC_COM_PORT), "/dev/ttyUSB1");
}

}  // namespace vexlo::test
