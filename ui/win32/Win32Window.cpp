/*
 * Gives a dialog template a real Win32 window. The constructor lets the dialog manager build the
 * window, then pairs each child with its template entry; later calls find a control by id and talk
 * to it with messages. DialogProc hands window messages to HandleMessage, while key messages are
 * offered to TranslateDialogKey; what concerns the program leaves through Dispatch to the
 * WindowEvents object. That object may destroy the window during the call, which is why RunModal
 * watches a shared flag. Charts are painted by a window class of their own, and tables are list
 * views with one shared in-place editor.
 */
#include "Win32Window.h"

#include <algorithm>
#include <optional>

#include "Chart.h"
#include "Cp1252.h"
#include "DialogTemplateBuilder.h"
#include "Resource.h"

namespace vexlo::wnd {

// The layer's constants are Windows' own values, so they serve for the calls unchanged.
static_assert(BN_CLICKED == win32::sys::kBN_CLICKED && CBN_SELCHANGE == win32::sys::kCBN_SELCHANGE);
static_assert(CB_ERR == win32::sys::kCB_ERR);
static_assert(SC_MINIMIZE == win32::sys::kSC_MINIMIZE && SC_CLOSE == win32::sys::kSC_CLOSE &&
              SC_RESTORE == win32::sys::kSC_RESTORE);
static_assert(IDOK == win32::sys::kIDOK && IDCANCEL == win32::sys::kIDCANCEL);
// WS_POPUP is the top bit of a 32-bit word. Its copy is cast back to uint32_t so that the
// comparison holds whether widening to long long kept it positive or made it negative.
static_assert(
    style::WS_CHILD == win32::sys::kWS_CHILD && style::WS_VISIBLE == win32::sys::kWS_VISIBLE &&
    style::WS_BORDER == win32::sys::kWS_BORDER && style::WS_GROUP == win32::sys::kWS_GROUP &&
    style::WS_TABSTOP == win32::sys::kWS_TABSTOP && style::WS_VSCROLL == win32::sys::kWS_VSCROLL &&
    style::WS_POPUP == static_cast<uint32_t>(win32::sys::kWS_POPUP) &&
    style::WS_CAPTION == win32::sys::kWS_CAPTION && style::WS_SYSMENU == win32::sys::kWS_SYSMENU &&
    style::WS_MINIMIZEBOX == win32::sys::kWS_MINIMIZEBOX &&
    style::WS_MAXIMIZEBOX == win32::sys::kWS_MAXIMIZEBOX &&
    style::WS_THICKFRAME == win32::sys::kWS_THICKFRAME);
static_assert(style::DS_MODALFRAME == win32::sys::kDS_MODALFRAME &&
              style::DS_SETFONT == win32::sys::kDS_SETFONT &&
              style::DS_FIXEDSYS == win32::sys::kDS_FIXEDSYS &&
              style::WS_EX_APPWINDOW == win32::sys::kWS_EX_APPWINDOW);
static_assert(style::SS_NOPREFIX == win32::sys::kSS_NOPREFIX &&
              style::SS_CENTERIMAGE == win32::sys::kSS_CENTERIMAGE &&
              style::CBS_DROPDOWN == win32::sys::kCBS_DROPDOWN &&
              style::CBS_DROPDOWNLIST == win32::sys::kCBS_DROPDOWNLIST &&
              style::CBS_NOINTEGRALHEIGHT == win32::sys::kCBS_NOINTEGRALHEIGHT &&
              style::ES_AUTOHSCROLL == win32::sys::kES_AUTOHSCROLL);
static_assert(style::LVS_REPORT == win32::sys::kLVS_REPORT &&
              style::LVS_SINGLESEL == win32::sys::kLVS_SINGLESEL &&
              style::LVS_SHOWSELALWAYS == win32::sys::kLVS_SHOWSELALWAYS);
// Keys are virtual-key codes and modifiers are the flag bits of accelerator tables, so a message's
// wParam can be compared with a template's keys without translation.
static_assert(key::kReturn == VK_RETURN && key::kEscape == VK_ESCAPE && key::kF2 == VK_F2 &&
              key::kF5 == VK_F5 && key::kShift == FSHIFT && key::kControl == FCONTROL &&
              key::kAlt == FALT);

namespace {

// The id of a table's editor among the dialog's children: no template uses it.
constexpr int kTableEditorId = 0x7FF0;
// Room beside a cell's text in a list view: its margins on both sides and the grid line.
constexpr int kCellPaddingPx = 16;
// Buffer size for reading one cell, terminator included, so TableGetCell returns at most 1023
// characters.
constexpr int kCellTextChars = 1024;

// The buffer has one place more than the reported length, for the terminator. The text is then cut
// to the count really copied, because the reported length may be larger than the text. A null
// window gives an empty string.
std::wstring WindowText(HWND hwnd) {
    if (!hwnd) return {};
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
    const int copied = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return text;
}

Rect ToRect(const RECT& r) {
    return Rect{r.left, r.top, r.right, r.bottom};
}

// The scene's colours are 0xRRGGBB, while a COLORREF keeps red in the lowest byte: 0xFF8000
// becomes 0x0080FF.
COLORREF ColorOf(uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Text sizes in the font selected into a device context.
class GdiTextMetrics : public ChartTextMetrics {
public:
    // The height is read once, here, so the font must already be selected into the device context.
    // The context is borrowed and must outlive this object.
    explicit GdiTextMetrics(HDC dc) : m_dc(dc) {
        TEXTMETRICW tm{};
        GetTextMetricsW(m_dc, &tm);
        m_height = tm.tmHeight;
    }
    // Measures the same UTF-16 text that DrawScene paints, so that a width used for the layout is
    // the width on screen.
    int TextWidth(std::string_view text) const override {
        const std::wstring wide = ToWide(std::string(text));
        SIZE size{};
        GetTextExtentPoint32W(m_dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        return size.cx;
    }
    int TextHeight() const override { return m_height; }

private:
    HDC m_dc;
    int m_height = 0;
};

// The series' lines are two pixels wide: a one-pixel line drawn twice, the second one pixel
// right and down, as the Qt backend draws them.
constexpr POINT kSeriesPasses[] = {{0, 0}, {1, 1}};

// Paints back to front: boxes, lines, the series clipped to the plot, then the texts on top. The
// stock DC brush and pen only change colour, so no GDI object is created per item. The polyline is
// the caller's scratch buffer, whose capacity is reused from run to run.
void DrawScene(HDC dc, const ChartScene& scene, std::vector<POINT>& polyline) {
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    for (const ChartScene::Box& box : scene.boxes) {
        SetDCBrushColor(dc, ColorOf(box.rgb));
        const RECT r{box.rect.left, box.rect.top, box.rect.right, box.rect.bottom};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    for (const ChartScene::Line& line : scene.lines) {
        SetDCPenColor(dc, ColorOf(line.rgb));
        MoveToEx(dc, line.from.x, line.from.y, nullptr);
        LineTo(dc, line.to.x, line.to.y);
        SetPixelV(dc, line.to.x, line.to.y, ColorOf(line.rgb));  // LineTo leaves out the end
    }
    // The clip holds for the series only. RestoreDC lifts it again; otherwise texts outside the
    // plot would be cut off.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, scene.plot.left, scene.plot.top, scene.plot.right, scene.plot.bottom);
    for (const ChartScene::Run& run : scene.runs) {
        const COLORREF color = ColorOf(run.rgb);
        SetDCPenColor(dc, color);
        for (const POINT& offset : kSeriesPasses) {
            // Sized to exactly this run, because Polyline is given the vector's size as its point
            // count.
            polyline.resize(run.count);
            for (size_t i = 0; i < run.count; ++i) {
                const ChartPoint& p = scene.points[run.first + i];
                polyline[i] = POINT{p.x + offset.x, p.y + offset.y};
            }
            // Polyline needs two points and leaves out the last pixel, so the end is set by hand.
            // A run of one point at (10, 20) becomes the pixels (10, 20) and (11, 21), one from
            // each pass.
            if (run.count > 1) Polyline(dc, polyline.data(), static_cast<int>(polyline.size()));
            if (run.count > 0) SetPixelV(dc, polyline.back().x, polyline.back().y, color);
        }
    }
    RestoreDC(dc, saved);
    // Without this, each text would fill its background and wipe what lies under it.
    SetBkMode(dc, TRANSPARENT);
    for (const ChartScene::Text& text : scene.texts) {
        SetTextColor(dc, ColorOf(text.rgb));
        RECT r{text.rect.left, text.rect.top, text.rect.right, text.rect.bottom};
        const std::wstring wide = ToWide(text.text);
        DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r,
                  DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}

}  // namespace

// What a chart control paints; the control's window keeps a pointer to it.
struct Win32ChartPaint {
    // Borrowed from the caller of SetChart; null paints a white control.
    const Chart* chart = nullptr;
    // Counts paints, those without a chart too; ChartPaintCount reads it.
    int paints = 0;
    ChartScene scene;  // kept between paints, so that painting allocates nothing once warm
    std::vector<POINT> polyline;
};

namespace {

// Paints the whole control into a bitmap first and puts that on the screen in one step, so
// that a chart painted every poll does not flicker.
void PaintChart(HWND hwnd, Win32ChartPaint* paint) {
    // BeginPaint and EndPaint run even when the client area is empty: they mark the window as
    // painted, and without them Windows would go on sending WM_PAINT.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client{};
    ::GetClientRect(hwnd, &client);
    const int width = client.right, height = client.bottom;
    // The pointer is null before the constructor has attached it and after the destructor has
    // taken it away.
    if (paint) ++paint->paints;
    if (width > 0 && height > 0) {
        HDC memory = CreateCompatibleDC(dc);
        // Made compatible with the window's context, not the memory one: a new memory context
        // holds a monochrome bitmap, and the result would be monochrome too.
        HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
        HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
        // The dialog's font, as the other controls have.
        auto font = reinterpret_cast<HFONT>(SendMessageW(GetParent(hwnd), WM_GETFONT, 0, 0));
        HGDIOBJ oldFont = font ? SelectObject(memory, font) : nullptr;
        if (paint && paint->chart) {
            // The dialog's font is already selected into the memory context, so Render measures
            // with the font that DrawScene then draws with.
            paint->chart->Render(width, height, GdiTextMetrics(memory), paint->scene);
            DrawScene(memory, paint->scene, paint->polyline);
        } else {
            // A new bitmap has undefined contents and the control's background is not erased, so
            // the empty case must fill every pixel itself.
            FillRect(memory, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        }
        BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
        // The old objects go back first, since a bitmap cannot be deleted while it is selected.
        // The font is the dialog's and is not deleted here.
        if (oldFont) SelectObject(memory, oldFont);
        SelectObject(memory, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK ChartWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND:
        return 1;  // the paint covers every pixel
    case WM_PAINT:
        PaintChart(hwnd,
                   reinterpret_cast<Win32ChartPaint*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

// Can be called again: a class that is already registered counts as success, where a second
// registration of the same name would fail. It must have run before a window is made from a
// template with a chart, because the dialog manager cannot create a control of an unknown class.
bool RegisterChartClass(HINSTANCE instance) {
    WNDCLASSEXW cls{};
    if (GetClassInfoExW(instance, win32::kChartClassName, &cls)) return true;
    cls.cbSize = sizeof(cls);
    // A change of width or height invalidates the whole control. Otherwise only the newly
    // uncovered strip would be painted, though the chart is laid out anew for the full size.
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = &ChartWindowProc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.lpszClassName = win32::kChartClassName;
    return RegisterClassExW(&cls) != 0;
}

// wchar_t is 16 bits wide on Windows, so the UTF-16 units are copied over one by one. The result
// is a temporary: a pointer from c_str() in a call's argument lasts until that call returns.
std::wstring ToWide(const std::string& text) {
    const std::u16string utf16 = Cp1252ToUtf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

std::string FromWide(const std::wstring& text) {
    return Utf16ToCp1252(std::u16string(text.begin(), text.end()));
}

// The one way out to the program's events object; once the destructor has cleared m_events,
// nothing is delivered. The callers' lambdas capture plain values and not `this`, because the
// handler may delete the window while they run.
template <typename F>
void Win32Window::Dispatch(F&& f) {
    if (!m_events) return;
    f(*m_events);  // `this` may be gone now: touch nothing of it
}

// The controls keep pointers into tpl.controls, so the template must outlive the window. If
// creation fails the object exists without a handle, has no controls and is not registered with
// the host.
Win32Window::Win32Window(Win32WindowHost& system, const DialogTemplate& tpl, WindowEvents* events,
                         Win32Window* owner)
    : m_system(system), m_template(tpl), m_events(events) {
    // The words are needed only during the create call, which reads them and sends WM_INITDIALOG
    // before it returns.
    const std::vector<uint16_t> words = win32::BuildDialogTemplate(tpl);
    m_hwnd = CreateDialogIndirectParamW(m_system.Instance(),
                                        reinterpret_cast<LPCDLGTEMPLATEW>(words.data()),
                                        owner ? owner->Handle() : nullptr, &Win32Window::DialogProc,
                                        reinterpret_cast<LPARAM>(this));
    if (!m_hwnd) return;
    // The dialog manager makes the controls in template order, each below the one before.
    size_t index = 0;
    // Children and template entries are paired by position, not by id, so controls that share an
    // id each get their own entry. The index test ends the loop if there are more children than
    // entries.
    for (HWND child = GetWindow(m_hwnd, GW_CHILD); child && index < tpl.controls.size();
         child = GetWindow(child, GW_HWNDNEXT)) {
        Control control{&tpl.controls[index++], child, nullptr, {}};
        if (IsTable(control.tpl->kind)) {
            const DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_GRIDLINES;
            SendMessageW(child, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
        }
        if (control.tpl->kind == ControlKind::Chart) {
            // The window stores the raw pointer, which stays valid when the Control moves into the
            // vector: the paint data has its own place on the heap.
            control.chart = std::make_shared<Win32ChartPaint>();
            SetWindowLongPtrW(child, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(control.chart.get()));
        }
        m_controls.push_back(std::move(control));
    }
    // A window the user sizes may not become smaller than it was made.
    if (tpl.styles & style::WS_THICKFRAME) {
        const Rect made = GetWindowRect();
        m_minTrackWidth = made.Width();
        m_minTrackHeight = made.Height();
    }
    // Registered last, so the host gets to know the window only when its control list is complete.
    m_system.Register(this);
}

// The alive flag is cleared first, for a RunModal that may still be on the stack. Then the ways
// back into this object are cut before DestroyWindow, which sends messages of its own.
Win32Window::~Win32Window() {
    *m_alive = false;
    m_events = nullptr;
    if (m_hwnd) {
        m_system.Unregister(this);
        // Nothing of this object may be reached from the window's last messages.
        SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        // A chart that is still asked to paint then takes the white path of PaintChart.
        for (const Control& c : m_controls) {
            if (c.chart) SetWindowLongPtrW(c.hwnd, GWLP_USERDATA, 0);
        }
        // Only an owner that this dialog disabled is enabled again, and before the window goes: a
        // disabled owner could not be activated, and Windows would bring some other window
        // forward.
        if (m_ownerDisabled) {
            if (HWND owner = GetWindow(m_hwnd, GW_OWNER)) EnableWindow(owner, TRUE);
        }
        DestroyWindow(m_hwnd);  // its timers go with it
    }
    // DestroyWindow frees neither these icons nor the font. They are released after it, because
    // the window and its tables use them until then.
    if (m_bigIcon) DestroyIcon(m_bigIcon);
    if (m_smallIcon) DestroyIcon(m_smallIcon);
    if (m_boldFont) DeleteObject(m_boldFont);
}

INT_PTR CALLBACK Win32Window::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32Window*>(lParam);
        // Links the window to its object for all later messages. The handle is stored here too,
        // because messages can arrive before CreateDialogIndirectParamW has returned it.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
        return FALSE;  // the focus is set when the window is first shown, after OnInitDialog
    }
    // Messages that come before WM_INITDIALOG, or after the destructor has cleared the slot, find
    // null and get the dialog manager's default handling.
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->HandleMessage(message, wParam, lParam) : FALSE;
}

// TRUE tells the dialog manager that the message is handled, FALSE asks for its default. After a
// dispatch the cases return a constant and read no member, since the window may be gone.
INT_PTR Win32Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        // The editor is a child of the dialog, so its notifications arrive here. They are kept
        // from Notify because its id is in no template. While TableCancelEdit closes it m_editor
        // is already null, so the loss of focus does not commit.
        if (LOWORD(wParam) == kTableEditorId) {
            // Leaving the editor keeps what was typed, as Enter does.
            if (HIWORD(wParam) == EN_KILLFOCUS && m_editor) EndTableEdit(true);
            return TRUE;
        }
        Notify(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_NOTIFY:
        return HandleTableNotify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_SYSCOMMAND: {
        // The command goes out whole, low four bits included, so handlers mask it before
        // comparing. TRUE holds back the system's own action, which happens only if the handler
        // asks for it through DefaultSysCommand.
        const auto command = static_cast<unsigned>(wParam);
        Dispatch([command, lParam](WindowEvents& e) { e.OnSysCommandEvent(command, lParam); });
        return TRUE;
    }
    case WM_SIZE: {
        const int width = LOWORD(lParam), height = HIWORD(lParam);
        if (wParam == SIZE_MINIMIZED) return FALSE;  // the layout keeps its last size
        Dispatch([width, height](WindowEvents& e) { e.OnSizeEvent(width, height); });
        return TRUE;
    }
    case WM_GETMINMAXINFO:
        // Zero means no minimum: the constructor sets one only for windows with a sizing frame.
        if (m_minTrackWidth <= 0) return FALSE;
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize =
            POINT{m_minTrackWidth, m_minTrackHeight};
        return TRUE;
    case WM_CLOSE:  // the close box gives SC_CLOSE; this is any other request to close
        PressCloseBox();
        return TRUE;
    case WM_TIMER: {
        const auto id = static_cast<uintptr_t>(wParam);
        Dispatch([id](WindowEvents& e) { e.OnTimerEvent(id); });
        return TRUE;
    }
    case WM_SETCURSOR:
        // The wait cursor stays over the window whatever the pointer passes.
        if (m_system.WaitCursorDepth() > 0) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            // A dialog procedure gives a message's result through this slot. TRUE here ends the
            // cursor handling, so the control under the pointer does not set its own.
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// Where several controls share an id, the first in template order is found. Null means that there
// is none, and the callers then do nothing or return their empty value.
const Win32Window::Control* Win32Window::Find(int id) const {
    for (const Control& c : m_controls) {
        if (c.tpl->id == id) return &c;
    }
    return nullptr;
}

// The kind is checked as well, so that combo box messages are not sent to a control of another
// class.
const Win32Window::Control* Win32Window::FindCombo(int id) const {
    const Control* c = Find(id);
    return c && c->tpl->kind == ControlKind::ComboBox ? c : nullptr;
}

HWND Win32Window::ControlHandle(int id) const {
    const Control* c = Find(id);
    return c ? c->hwnd : nullptr;
}

// Commands of controls and events of tables both pass this filter, which judges by the control's
// template entry. Accelerators go around it.
void Win32Window::Notify(int id, int notification) {
    if (!ReachesDialog(FindControlTemplate(m_template, id), id, notification)) return;
    Dispatch([id, notification](WindowEvents& e) { e.OnCommandEvent(id, notification); });
}

// Goes through the window's own WM_COMMAND, so a command from a key or the close box takes the
// same path as a click, filter included. An id without a control is sent with a null handle. The
// handler has run when this returns, and it may have destroyed the window.
void Win32Window::SendCommand(int id) {
    SendMessageW(m_hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(ControlHandle(id)));
}

// ---- Caption, rectangle, icon, system menu

void Win32Window::SetText(const std::string& text) {
    SetWindowTextW(m_hwnd, ToWide(text).c_str());
}

std::string Win32Window::GetText() const {
    return FromWide(WindowText(m_hwnd));
}

// In screen pixels with the frame, unlike GetClientRect, whose corner is (0, 0).
Rect Win32Window::GetWindowRect() const {
    RECT r{};
    ::GetWindowRect(m_hwnd, &r);
    return ToRect(r);
}

void Win32Window::MoveWindow(const Rect& rect, bool repaint) {
    ::MoveWindow(m_hwnd, rect.left, rect.top, rect.Width(), rect.Height(), repaint ? TRUE : FALSE);
}

Rect Win32Window::GetClientRect() const {
    RECT r{};
    ::GetClientRect(m_hwnd, &r);
    return ToRect(r);
}

bool Win32Window::IsIconic() const {
    return ::IsIconic(m_hwnd) != FALSE;
}

void Win32Window::SetIcon(int iconId, bool big) {
    // The icon group holds every size; the system picks the image closest to its icon size.
    const int cx = GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON);
    const int cy = GetSystemMetrics(big ? SM_CYICON : SM_CYSMICON);
    // Loaded without LR_SHARED, so the icon belongs to this object and must be destroyed by it. If
    // the load fails, the present icon stays.
    auto icon = static_cast<HICON>(LoadImageW(m_system.Instance(), MAKEINTRESOURCEW(iconId),
                                              IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
    if (!icon) return;
    // The new icon is set before the old one is destroyed, so the window does not refer to a
    // destroyed icon in between.
    SendMessageW(m_hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    HICON& kept = big ? m_bigIcon : m_smallIcon;
    if (kept) DestroyIcon(kept);
    kept = icon;
}

bool Win32Window::HasSystemMenu() const {
    // The template's styles are checked as well as the handle. FALSE asks for this window's own
    // copy of the menu, the one that items may be added to.
    return wnd::HasSystemMenu(m_template) && GetSystemMenu(m_hwnd, FALSE) != nullptr;
}

void Win32Window::AppendSystemMenuSeparator() {
    if (HasSystemMenu()) AppendMenuW(GetSystemMenu(m_hwnd, FALSE), MF_SEPARATOR, 0, nullptr);
}

void Win32Window::AppendSystemMenuItem(unsigned command, const std::string& text) {
    if (HasSystemMenu())
        AppendMenuW(GetSystemMenu(m_hwnd, FALSE), MF_STRING, command, ToWide(text).c_str());
}

void Win32Window::DefaultSysCommand(unsigned command, intptr_t param) {
    // Closing becomes the close box's command, the same end that WM_CLOSE reaches. The rest goes
    // straight to DefWindowProcW: sending WM_SYSCOMMAND to the window would come back through
    // HandleMessage to the events object.
    if (StandardSysCommandAction(command) == SysCommandAction::Close) {
        PressCloseBox();
        return;
    }
    // Minimise, restore, move, the menu opened by the mouse or the keyboard: the system's.
    DefWindowProcW(m_hwnd, WM_SYSCOMMAND, command, param);
}

// ---- Timers

uintptr_t Win32Window::SetTimer(uintptr_t id, unsigned periodMs) {
    // 0 is the failure value, so it cannot serve as an id. Setting an id that is already running
    // replaces that timer.
    if (id == 0) return 0;
    return ::SetTimer(m_hwnd, id, EffectiveTimerPeriod(periodMs), nullptr) ? id : 0;
}

bool Win32Window::KillTimer(uintptr_t id) {
    return ::KillTimer(m_hwnd, id) != FALSE;
}

// ---- Controls

bool Win32Window::HasControl(int id) const {
    return Find(id) != nullptr;
}

void Win32Window::WriteControlText(int id, const std::string& text) {
    const Control* c = Find(id);
    if (!c || c->tpl->kind == ControlKind::Icon) return;
    // A box without an edit field can show only its own items, so the text selects the item that
    // ListItemForText finds. Without a match the selection stays as it was.
    if (c->tpl->kind == ControlKind::ComboBox && !IsEditableCombo(*c->tpl)) {
        const std::optional<int> index = ListItemForText(
            ComboGetCount(id), [this, id](int i) { return ComboGetItemText(id, i); }, text);
        if (index) SendMessageW(c->hwnd, CB_SETCURSEL, static_cast<WPARAM>(*index), 0);
        return;
    }
    // A drop-down combo box takes the text into its edit field.
    SetWindowTextW(c->hwnd, ToWide(text).c_str());
}

std::string Win32Window::GetControlText(int id) const {
    const Control* c = Find(id);
    if (!c || c->tpl->kind == ControlKind::Icon) return {};
    return FromWide(WindowText(c->hwnd));
}

void Win32Window::EnableControl(int id, bool enable) {
    if (const Control* c = Find(id)) EnableWindow(c->hwnd, enable ? TRUE : FALSE);
}

bool Win32Window::IsControlEnabled(int id) const {
    const Control* c = Find(id);
    return c && IsWindowEnabled(c->hwnd);
}

void Win32Window::ShowControl(int id, bool show) {
    // SW_SHOWNA shows the control without activating it, so the focus stays where it is.
    if (const Control* c = Find(id)) ShowWindow(c->hwnd, show ? SW_SHOWNA : SW_HIDE);
}

bool Win32Window::IsControlVisible(int id) const {
    // The control's own state, whether or not the window is on screen.
    const Control* c = Find(id);
    return c && (GetWindowLongW(c->hwnd, GWL_STYLE) & style::WS_VISIBLE) != 0;
}

Rect Win32Window::GetControlRect(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    RECT r{};
    ::GetWindowRect(c->hwnd, &r);
    // Turns both corners from screen to client coordinates. With the client area at (100, 50) on
    // screen, a control at (110, 70)-(160, 90) gives (10, 20)-(60, 40), the form that MoveControl
    // takes.
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&r), 2);
    return ToRect(r);
}

void Win32Window::MoveControl(int id, const Rect& rect) {
    if (const Control* c = Find(id))
        ::MoveWindow(c->hwnd, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
}

void Win32Window::SetChart(int id, const Chart* chart) {
    const Control* c = Find(id);
    if (!c || !c->chart) return;
    // Only the pointer is kept: the chart must live until another one, or null, is set. Controls
    // that are not charts have no paint data and were turned away above.
    c->chart->chart = chart;
    InvalidateRect(c->hwnd, nullptr, FALSE);
}

void Win32Window::InvalidateControl(int id) {
    // Invalid regions add up until the next WM_PAINT: many requests, one paint.
    if (const Control* c = Find(id)) InvalidateRect(c->hwnd, nullptr, FALSE);
}

int Win32Window::ChartPaintCount(int id) const {
    const Control* c = Find(id);
    return c && c->chart ? c->chart->paints : 0;
}

// The test handed to the template's key and focus functions, so that they pass over controls that
// are missing, disabled or hidden.
bool Win32Window::TakesInput(int id) const {
    return IsControlEnabled(id) && IsControlVisible(id);
}

int Win32Window::FocusedControlId() const {
    // Climbs from the focused window to the dialog's direct child that holds it. Focus outside the
    // dialog climbs until no parent is left and gives 0; the table editor gives 0 too, being a
    // direct child that is not in the list.
    HWND focus = GetFocus();
    // A combo box's edit field and list are children of the box.
    while (focus && GetParent(focus) != m_hwnd) focus = GetParent(focus);
    for (const Control& c : m_controls) {
        if (focus && c.hwnd == focus) return c.tpl->id;
    }
    return 0;
}

// ---- Combo boxes

int Win32Window::ComboAddString(int id, const std::string& text) {
    const Control* c = FindCombo(id);
    if (!c) return CB_ERR;
    const auto index =
        SendMessageW(c->hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(text).c_str()));
    // CB_ERR is -1 and CB_ERRSPACE is -2, so one test catches both.
    return index >= 0 ? static_cast<int>(index) : CB_ERR;  // CB_ERRSPACE too
}

int Win32Window::ComboGetCount(int id) const {
    const Control* c = FindCombo(id);
    return c ? static_cast<int>(SendMessageW(c->hwnd, CB_GETCOUNT, 0, 0)) : CB_ERR;
}

int Win32Window::ComboGetCurSel(int id) const {
    const Control* c = FindCombo(id);
    return c ? static_cast<int>(SendMessageW(c->hwnd, CB_GETCURSEL, 0, 0)) : CB_ERR;
}

int Win32Window::ComboSetCurSel(int id, int index) {
    const Control* c = FindCombo(id);
    if (!c) return CB_ERR;
    // -1 clears the selection (and a drop-down box's edit field); a bad index changes nothing.
    if (index != -1 && (index < 0 || index >= ComboGetCount(id))) return CB_ERR;
    const auto result = SendMessageW(c->hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // CB_SETCURSEL answers CB_ERR when told to clear, though the clearing worked. The answer for
    // -1 is therefore CB_ERR on success as well.
    return index == -1 ? CB_ERR : static_cast<int>(result);
}

intptr_t Win32Window::ComboGetItemData(int id, int index) const {
    const Control* c = FindCombo(id);
    if (!c || index < 0 || index >= ComboGetCount(id)) return CB_ERR;
    return static_cast<intptr_t>(
        SendMessageW(c->hwnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

int Win32Window::ComboSetItemData(int id, int index, intptr_t data) {
    const Control* c = FindCombo(id);
    if (!c || index < 0 || index >= ComboGetCount(id)) return CB_ERR;
    const auto result = SendMessageW(c->hwnd, CB_SETITEMDATA, static_cast<WPARAM>(index),
                                     static_cast<LPARAM>(data));
    return result == CB_ERR ? CB_ERR : 0;
}

std::string Win32Window::ComboGetItemText(int id, int index) const {
    const Control* c = FindCombo(id);
    if (!c || index < 0 || index >= ComboGetCount(id)) return {};
    const auto length = SendMessageW(c->hwnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length <= 0) return {};
    // The reported length leaves out the terminator, which CB_GETLBTEXT writes as well, hence the
    // extra place that is cut off afterwards.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const auto copied = SendMessageW(c->hwnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
    return FromWide(text);
}

// ---- Showing and the modal loop

void Win32Window::Show(bool centre) {
    // Placing and first focus happen once; a later Show leaves the window where the user has put
    // it.
    const bool first = !m_shownOnce;
    if (first && centre) {
        // Centred on the owner when it is on screen, else on the screen's work area; the size
        // stays whatever OnInitDialog made it.
        HWND owner = GetWindow(m_hwnd, GW_OWNER);
        Rect area;
        // A minimised owner has no useful rectangle to centre on, so it is treated like a hidden
        // one.
        if (owner && IsWindowVisible(owner) && !::IsIconic(owner)) {
            RECT r{};
            ::GetWindowRect(owner, &r);
            area = ToRect(r);
        } else {
            // The monitor is the one that the owner is on, or this window if it has no owner, and
            // the primary one when that window is on none.
            MONITORINFO info{};
            info.cbSize = sizeof(info);
            GetMonitorInfoW(MonitorFromWindow(owner ? owner : m_hwnd, MONITOR_DEFAULTTOPRIMARY),
                            &info);
            area = ToRect(info.rcWork);
        }
        const Rect size = GetWindowRect();
        const Rect at = CentredRect(area, size.Width(), size.Height());
        SetWindowPos(m_hwnd, nullptr, at.left, at.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(m_hwnd, SW_SHOW);
    SetForegroundWindow(m_hwnd);
    if (first) {
        m_shownOnce = true;
        // WM_NEXTDLGCTL lets the dialog manager move the default button's frame along.
        const int first =
            InitialFocusControl(m_template, [this](int id) { return TakesInput(id); });
        // 0 means that no control can take the focus, and then none is set. TRUE in the message
        // says that wParam is a control's handle and not a direction.
        if (const Control* c = first ? Find(first) : nullptr) {
            SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c->hwnd), TRUE);
        }
    }
}

// Blocks until EndDialog, the destruction of the window or the end of the program, handling
// messages meanwhile. It hides the dialog but does not destroy it, so its controls can still be
// read afterwards.
int Win32Window::RunModal() {
    if (m_ended) return m_result;  // ended during OnInitDialog: never shown
    // Modal as DialogBox is: the owner takes no input until the dialog ends.
    HWND owner = GetWindow(m_hwnd, GW_OWNER);
    // An owner that is already disabled is left alone and not noted, so that ending this dialog
    // does not enable a window that something else has disabled.
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        m_ownerDisabled = true;
    }
    Show();
    // A copy on the stack keeps the flag readable after the object is gone. The loop's condition
    // tests it before m_ended, which is a member and may no longer exist.
    const std::shared_ptr<bool> alive = m_alive;
    m_system.RunMessageLoop([this, &alive] { return !*alive || m_ended; });
    if (!*alive) return IDCANCEL;       // destroyed inside its own loop: nothing of `this` is left
    if (!m_ended) EndDialog(IDCANCEL);  // the program is quitting
    return m_result;
}

void Win32Window::ShowModeless() {
    // Where the program put it; the thread's modal loop serves its keys (PreTranslate).
    if (::IsIconic(m_hwnd)) ShowWindow(m_hwnd, SW_RESTORE);
    Show(false);
}

void Win32Window::EndDialog(int result) {
    // The end is recorded first, so that the loop, once woken, finds both the flag and the result.
    m_ended = true;
    m_result = result;
    // The owner first, so that the system activates it when this window goes.
    if (m_ownerDisabled) {
        // Cleared so that the destructor does not enable the owner a second time.
        m_ownerDisabled = false;
        if (HWND owner = GetWindow(m_hwnd, GW_OWNER)) EnableWindow(owner, TRUE);
    }
    ShowWindow(m_hwnd, SW_HIDE);
    PostMessageW(m_hwnd, WM_NULL, 0, 0);  // wakes the modal loop to see the end
}

// ---- Tables (report-style list views)

Win32Window::Control* Win32Window::FindTable(int id) {
    for (Control& c : m_controls) {
        if (c.tpl->id == id && IsTable(c.tpl->kind)) return &c;
    }
    return nullptr;
}

const Win32Window::Control* Win32Window::FindTable(int id) const {
    return const_cast<Win32Window*>(this)->FindTable(id);
}

// Replaces all columns. A title's width is only a minimum: the heading may widen its column at
// once, and so may the cells later.
void Win32Window::TableSetColumns(int id, const std::vector<TableColumn>& columns) {
    const Control* c = FindTable(id);
    if (!c) return;
    // Deletes the first column until the message fails, which happens when none is left.
    while (SendMessageW(c->hwnd, LVM_DELETECOLUMN, 0, 0)) {
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        // Template widths are in dialog units, which are quarters of the font's average character
        // width: at 6 pixels a character, 40 units become 60 pixels.
        RECT units{0, 0, columns[i].width, 0};
        MapDialogRect(m_hwnd, &units);
        std::wstring title = ToWide(columns[i].title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.cx = units.right;
        column.pszText = title.data();
        column.iSubItem = static_cast<int>(i);
        SendMessageW(c->hwnd, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
        FitTableColumn(*c, static_cast<int>(i), title, false);  // the heading
    }
}

// Made on first use from that table's font, then shared by all tables of the window and freed by
// the destructor.
HFONT Win32Window::BoldFontOf(const Control& table) {
    if (!m_boldFont) {
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(table.hwnd, WM_GETFONT, 0, 0)), sizeof font,
                   &font);
        font.lfWeight = FW_BOLD;
        m_boldFont = CreateFontIndirectW(&font);
    }
    return m_boldFont;
}

// Measures what the control now holds, so it is called after the text or the mark has changed.
// Marked rows are measured in bold, as they are drawn.
void Win32Window::FitTableCell(const Control& table, int row, int column) {
    const std::string text = TableGetCell(table.tpl->id, row, column);
    const bool marked =
        row < static_cast<int>(table.marked.size()) && table.marked[static_cast<size_t>(row)];
    FitTableColumn(table, column, ToWide(text), marked);
}

void Win32Window::FitTableColumn(const Control& table, int column, const std::wstring& wide,
                                 bool bold) {
    if (wide.empty()) return;
    HFONT font = bold ? BoldFontOf(table)
                      : reinterpret_cast<HFONT>(SendMessageW(table.hwnd, WM_GETFONT, 0, 0));
    HDC dc = GetDC(table.hwnd);
    if (!dc) return;
    const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(table.hwnd, dc);
    // Columns only grow. A text 84 pixels wide needs 100, so a column of 90 becomes 100 and one of
    // 120 stays.
    const int needed = size.cx + kCellPaddingPx;
    if (needed > static_cast<int>(SendMessageW(table.hwnd, LVM_GETCOLUMNWIDTH, column, 0))) {
        SendMessageW(table.hwnd, LVM_SETCOLUMNWIDTH, column, needed);
    }
}

// Rows are added and removed at the end, so those that stay keep their index, text and mark. A
// negative count is ignored.
void Win32Window::TableSetRowCount(int id, int rows) {
    Control* c = FindTable(id);
    if (!c || rows < 0) return;
    int count = static_cast<int>(SendMessageW(c->hwnd, LVM_GETITEMCOUNT, 0, 0));
    for (; count < rows; ++count) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = count;
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(c->hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    for (; count > rows; --count) SendMessageW(c->hwnd, LVM_DELETEITEM, count - 1, 0);
    // Keeps one mark for each row. Going from 5 rows to 3 and back to 5 brings rows 3 and 4 back
    // empty and unmarked.
    c->marked.resize(static_cast<size_t>(rows), false);
}

int Win32Window::TableGetRowCount(int id) const {
    const Control* c = FindTable(id);
    return c ? static_cast<int>(SendMessageW(c->hwnd, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

void Win32Window::TableSetCell(int id, int row, int column, const std::string& text) {
    const Control* c = FindTable(id);
    if (!c || row < 0 || row >= TableGetRowCount(id)) return;
    std::wstring wide = ToWide(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(c->hwnd, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    FitTableCell(*c, row, column);
}

std::string Win32Window::TableGetCell(int id, int row, int column) const {
    const Control* c = FindTable(id);
    if (!c || row < 0 || row >= TableGetRowCount(id)) return {};
    // Filled with zeros, so a read that fails gives an empty string.
    std::vector<wchar_t> buffer(kCellTextChars, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    SendMessageW(c->hwnd, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return FromWide(buffer.data());
}

void Win32Window::TableSetRowMarked(int id, int row, bool marked) {
    Control* c = FindTable(id);
    if (!c || row < 0 || row >= static_cast<int>(c->marked.size())) return;
    c->marked[static_cast<size_t>(row)] = marked;
    const int columns = Header_GetItemCount(ListView_GetHeader(c->hwnd));
    // A bold text can be wider, so each cell is fitted again. Taking a mark away does not narrow
    // the columns.
    for (int column = 0; column < columns; ++column) FitTableCell(*c, row, column);
    // The redraw makes the list send NM_CUSTOMDRAW, where the mark picks the font.
    SendMessageW(c->hwnd, LVM_REDRAWITEMS, row, row);
}

bool Win32Window::TableIsRowMarked(int id, int row) const {
    const Control* c = FindTable(id);
    return c && row >= 0 && row < static_cast<int>(c->marked.size()) &&
           c->marked[static_cast<size_t>(row)];
}

int Win32Window::TableGetCurSel(int id) const {
    const Control* c = FindTable(id);
    if (!c) return -1;
    return static_cast<int>(
        SendMessageW(c->hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void Win32Window::TableSetCurSel(int id, int row) {
    const Control* c = FindTable(id);
    if (!c) return;
    // The list reports changes while the messages below are being handled. This flag holds those
    // reports back, so that only the user's selections reach the program.
    m_programSelects = true;
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // As an item index, -1 means every row, so the old selection and focus go first. A row out of
    // range therefore just clears the selection.
    SendMessageW(c->hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&none));
    if (row >= 0 && row < TableGetRowCount(id)) {
        LVITEMW selected{};
        selected.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        selected.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(c->hwnd, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&selected));
        SendMessageW(c->hwnd, LVM_ENSUREVISIBLE, row, FALSE);
    }
    m_programSelects = false;
}

bool Win32Window::TableBeginEdit(int id, int row, int column, const std::string& text) {
    const Control* c = FindTable(id);
    if (!c || !TakesInput(id) || row < 0 || row >= TableGetRowCount(id)) return false;
    TableCancelEdit(id);
    // Scrolled into view before the rectangle is asked for, because scrolling moves the cell.
    SendMessageW(c->hwnd, LVM_ENSUREVISIBLE, row, FALSE);
    RECT cell{};
    // LVM_GETSUBITEMRECT takes its input in the rectangle that it fills: the column in top and the
    // wanted part in left.
    cell.top = column;
    cell.left = LVIR_BOUNDS;
    if (!SendMessageW(c->hwnd, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell))) {
        return false;
    }
    // The editor is a child of the dialog, not of the list, so its place must be in the dialog's
    // client coordinates.
    MapWindowPoints(c->hwnd, m_hwnd, reinterpret_cast<POINT*>(&cell), 2);
    m_editTable = id;
    m_editRow = row;
    m_editText = text;
    m_editor = CreateWindowExW(
        0, L"Edit", ToWide(text).c_str(),
        style::WS_CHILD | style::WS_VISIBLE | style::WS_BORDER | style::ES_AUTOHSCROLL, cell.left,
        cell.top, cell.right - cell.left, cell.bottom - cell.top, m_hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTableEditorId)), m_system.Instance(),
        nullptr);
    if (!m_editor) return false;
    SendMessageW(m_editor, WM_SETFONT, SendMessageW(c->hwnd, WM_GETFONT, 0, 0), TRUE);
    // Above its siblings, or the list could paint over it.
    SetWindowPos(m_editor, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetFocus(m_editor);
    // Selects the whole text, so that typing replaces it.
    SendMessageW(m_editor, EM_SETSEL, 0, -1);
    return true;
}

// The id is not used, as the window has one editor at most. Table, row and text of the edit are
// kept, so that they can still be read once the editor is closed. No notification is sent.
void Win32Window::TableCancelEdit(int) {
    if (!m_editor) return;
    HWND editor = m_editor;
    m_editor = nullptr;  // its EN_KILLFOCUS finds no editor
    // The focus moves to the table before the editor goes; otherwise destroying the focused window
    // would leave the keyboard without a target.
    if (const Control* c = FindTable(m_editTable); c && GetFocus() == editor) SetFocus(c->hwnd);
    DestroyWindow(editor);
}

bool Win32Window::TableIsEditing(int id) const {
    return m_editor != nullptr && m_editTable == id;
}

// Answers for the last edit as well, after its editor has closed: a handler of TBN_ENDEDIT reads
// the row here. Another table's id gives -1.
int Win32Window::TableGetEditRow(int id) const {
    return m_editTable == id ? m_editRow : -1;
}

std::string Win32Window::TableGetEditText(int id) const {
    return m_editTable == id ? m_editText : std::string();
}

void Win32Window::EndTableEdit(bool commit) {
    if (!m_editor) return;
    // Read while the editor still exists. The notification comes last, when TableIsEditing already
    // says no, so a handler can read the row and text or begin another edit; it may also destroy
    // the window.
    m_editText = FromWide(WindowText(m_editor));
    const int table = m_editTable;
    TableCancelEdit(table);
    Notify(table, commit ? TBN_ENDEDIT : TBN_CANCELEDIT);
}

INT_PTR Win32Window::HandleTableNotify(const NMHDR& header) {
    const int id = static_cast<int>(header.idFrom);
    Control* c = FindTable(id);
    // The sender's handle is compared too, since an id alone does not prove that the message comes
    // from the table.
    if (!c || header.hwndFrom != c->hwnd) return FALSE;
    switch (header.code) {
    case LVN_ITEMCHANGED: {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        // A move from row 2 to row 5 makes one report for the row that loses the selection and one
        // for the row that gains it. Only the gain counts, so the program hears of it once.
        const bool nowSelected =
            (change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED);
        if (nowSelected && !m_programSelects) Notify(id, TBN_SELCHANGE);
        return FALSE;
    }
    case NM_DBLCLK:
        Notify(id, TBN_ACTIVATE);
        return FALSE;
    case NM_CUSTOMDRAW: {
        auto& draw = const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header));
        LRESULT result = CDRF_DODEFAULT;
        // Drawing is asked about in stages: the answer for the whole list requests a call for each
        // row, and there a marked row gets the bold font. CDRF_NEWFONT tells the list that its
        // font has changed.
        if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
            result = CDRF_NOTIFYITEMDRAW;
        } else if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            const auto row = static_cast<size_t>(draw.nmcd.dwItemSpec);
            if (row < c->marked.size() && c->marked[row]) {
                SelectObject(draw.nmcd.hdc, BoldFontOf(*c));
                result = CDRF_NEWFONT;
            }
        }
        // The list needs the answer itself, and a dialog procedure's return value does not carry
        // it; TRUE only says that this slot is filled.
        SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// ---- Keys

namespace {

// A negative state means that the key is down, as of the message being handled.
unsigned KeyModifiers() {
    unsigned modifiers = 0;
    if (GetKeyState(VK_CONTROL) < 0) modifiers |= key::kControl;
    if (GetKeyState(VK_SHIFT) < 0) modifiers |= key::kShift;
    if (GetKeyState(VK_MENU) < 0) modifiers |= key::kAlt;
    return modifiers;
}

}  // namespace

bool Win32Window::TranslateAccelerator(const MSG& msg) {
    // Keys pressed together with Alt arrive as WM_SYSKEYDOWN, so both messages count.
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
    const int command = AcceleratorCommand(m_template, static_cast<int>(msg.wParam), KeyModifiers(),
                                           [this](int id) { return TakesInput(id); });
    if (command == 0) return false;
    // A command of the table needs no control of its own (F2's edit), so it is not filtered
    // as a control's notification is.
    Dispatch([command](WindowEvents& e) { e.OnCommandEvent(command, BN_CLICKED); });
    return true;
}

// Offers the key to the table editor, then to the accelerators, then to Enter and Esc. True means
// that the key is used up and must not be dispatched.
bool Win32Window::TranslateDialogKey(const MSG& msg) {
    if (m_editor && msg.hwnd == m_editor && msg.message == WM_KEYDOWN) {
        switch (EditorKey(m_template, static_cast<int>(msg.wParam), KeyModifiers())) {
        case EditorKeyAction::Commit:
            EndTableEdit(true);
            return true;
        case EditorKeyAction::Cancel:
            EndTableEdit(false);
            return true;
        // Leaves the switch instead of returning, so the same key goes on to the accelerators, and
        // its command finds the edit already committed.
        case EditorKeyAction::CommitThenCommand:
            EndTableEdit(true);
            break;
        // The key belongs to the editor: returning here keeps the accelerators from taking it.
        case EditorKeyAction::Own:
            return false;
        }
    }
    if (TranslateAccelerator(msg)) return true;
    if (msg.message != WM_KEYDOWN || (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE))
        return false;
    // A control that wants the key keeps it: a combo box whose list is open closes the list.
    const LRESULT code =
        SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
    // The key itself is passed in the query, so a control can claim just this one. False lets the
    // message go on to it.
    if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return false;
    if (msg.wParam == VK_RETURN) {
        PressEnter();
    } else {
        PressEsc();
    }
    return true;
}

// Meant to be called repeatedly: it does nothing until the focus has moved. Focus outside the
// window is remembered but leaves the buttons as they are.
void Win32Window::TrackFocus() {
    HWND focus = GetFocus();
    if (focus == m_lastFocus) return;
    m_lastFocus = focus;
    if (focus && IsChild(m_hwnd, focus)) ShowDefaultButton();
}

void Win32Window::ShowDefaultButton() {
    // Asks the same question as PressEnter, so the frame marks the button that Enter would press.
    const int enter =
        EnterCommand(m_template, FocusedControlId(), [this](int id) { return TakesInput(id); });
    const ControlTemplate* pressed = FindControlTemplate(m_template, enter);
    // Enter's button, or else the default even while it is disabled.
    const int shown =
        pressed && IsPushButton(pressed->kind) ? enter : DefaultPushButton(m_template);
    for (const Control& c : m_controls) {
        if (!IsPushButton(c.tpl->kind)) continue;
        const bool isDefault = c.tpl->id == shown;
        const auto current = GetWindowLongW(c.hwnd, GWL_STYLE) & BS_TYPEMASK;
        // Only a button whose state differs is restyled, as each restyling redraws it.
        if ((current == BS_DEFPUSHBUTTON) != isDefault) {
            SendMessageW(c.hwnd, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        }
    }
}

void Win32Window::PressEnter() {
    const int command =
        EnterCommand(m_template, FocusedControlId(), [this](int id) { return TakesInput(id); });
    // 0 means that Enter has no command here, and the key then does nothing.
    if (command != 0) SendCommand(command);
}

void Win32Window::PressEsc() {
    SendCommand(EscCommand());
}

void Win32Window::PressCloseBox() {
    SendCommand(CloseBoxCommand());
}

}  // namespace vexlo::wnd
