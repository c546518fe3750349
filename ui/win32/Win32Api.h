// windows.h for the Win32 backend of the window layer. The layer names its own constants as
// Windows does (IDOK, BN_CLICKED, WS_CHILD, SC_CLOSE, ...) and has members called MessageBox,
// GetWindowText and SetWindowText, all of which windows.h defines as macros. This header
// includes the system headers and then takes those macros away, so that the layer's headers
// and the Win32 calls can meet in one source file. Include it before any header of the layer,
// and call the system's functions by their W names (MessageBoxW, SendMessageW, ...).
// GetSaveFileName is a member of the window system as well.
#pragma once

// windows.h first, in a group of its own: the others build on its types.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

// Windows' values of those names, kept before the macros go, so that the backend can check at
// compile time that the layer's constants are the system's (Win32Window.cpp).
namespace vexlo::wnd::win32::sys {
constexpr long long kBN_CLICKED = static_cast<long long>(BN_CLICKED);
constexpr long long kCBN_SELCHANGE = static_cast<long long>(CBN_SELCHANGE);
constexpr long long kCB_ERR = static_cast<long long>(CB_ERR);
constexpr long long kSC_MINIMIZE = static_cast<long long>(SC_MINIMIZE);
constexpr long long kSC_CLOSE = static_cast<long long>(SC_CLOSE);
constexpr long long kSC_RESTORE = static_cast<long long>(SC_RESTORE);
constexpr long long kIDOK = static_cast<long long>(IDOK);
constexpr long long kIDCANCEL = static_cast<long long>(IDCANCEL);
constexpr long long kWS_CHILD = static_cast<long long>(WS_CHILD);
constexpr long long kWS_VISIBLE = static_cast<long long>(WS_VISIBLE);
constexpr long long kWS_BORDER = static_cast<long long>(WS_BORDER);
constexpr long long kWS_GROUP = static_cast<long long>(WS_GROUP);
constexpr long long kWS_TABSTOP = static_cast<long long>(WS_TABSTOP);
constexpr long long kWS_VSCROLL = static_cast<long long>(WS_VSCROLL);
constexpr long long kWS_POPUP = static_cast<long long>(WS_POPUP);
constexpr long long kWS_CAPTION = static_cast<long long>(WS_CAPTION);
constexpr long long kWS_SYSMENU = static_cast<long long>(WS_SYSMENU);
constexpr long long kWS_MINIMIZEBOX = static_cast<long long>(WS_MINIMIZEBOX);
constexpr long long kWS_MAXIMIZEBOX = static_cast<long long>(WS_MAXIMIZEBOX);
constexpr long long kWS_THICKFRAME = static_cast<long long>(WS_THICKFRAME);
constexpr long long kDS_MODALFRAME = static_cast<long long>(DS_MODALFRAME);
constexpr long long kDS_SETFONT = static_cast<long long>(DS_SETFONT);
constexpr long long kDS_FIXEDSYS = static_cast<long long>(DS_FIXEDSYS);
constexpr long long kWS_EX_APPWINDOW = static_cast<long long>(WS_EX_APPWINDOW);
constexpr long long kSS_NOPREFIX = static_cast<long long>(SS_NOPREFIX);
constexpr long long kSS_CENTERIMAGE = static_cast<long long>(SS_CENTERIMAGE);
constexpr long long kCBS_DROPDOWN = static_cast<long long>(CBS_DROPDOWN);
constexpr long long kCBS_DROPDOWNLIST = static_cast<long long>(CBS_DROPDOWNLIST);
constexpr long long kCBS_NOINTEGRALHEIGHT = static_cast<long long>(CBS_NOINTEGRALHEIGHT);
constexpr long long kES_AUTOHSCROLL = static_cast<long long>(ES_AUTOHSCROLL);
constexpr long long kLVS_REPORT = static_cast<long long>(LVS_REPORT);
constexpr long long kLVS_SINGLESEL = static_cast<long long>(LVS_SINGLESEL);
constexpr long long kLVS_SHOWSELALWAYS = static_cast<long long>(LVS_SHOWSELALWAYS);
}  // namespace vexlo::wnd::win32::sys

// The layer's names for Windows' values (Window.h, Resource.h, DialogTemplate.h); their
// values are Windows' own, so the layer's constants serve for the calls as well.
#undef BN_CLICKED
#undef CBN_SELCHANGE
#undef CB_ERR
#undef SC_MINIMIZE
#undef SC_CLOSE
#undef SC_RESTORE
#undef IDOK
#undef IDCANCEL
#undef WS_CHILD
#undef WS_VISIBLE
#undef WS_BORDER
#undef WS_GROUP
#undef WS_TABSTOP
#undef WS_VSCROLL
#undef WS_POPUP
#undef WS_CAPTION
#undef WS_SYSMENU
#undef WS_MINIMIZEBOX
#undef WS_MAXIMIZEBOX
#undef WS_THICKFRAME
#undef DS_MODALFRAME
#undef DS_SETFONT
#undef DS_FIXEDSYS
#undef WS_EX_APPWINDOW
#undef SS_NOPREFIX
#undef SS_CENTERIMAGE
#undef CBS_DROPDOWN
#undef CBS_DROPDOWNLIST
#undef CBS_NOINTEGRALHEIGHT
#undef ES_AUTOHSCROLL
#undef LVS_REPORT
#undef LVS_SINGLESEL
#undef LVS_SHOWSELALWAYS
// Members of the layer's classes.
#undef MessageBox
#undef GetWindowText
#undef SetWindowText
#undef GetSaveFileName
#undef GetOpenFileName
