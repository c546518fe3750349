#include "Win32WindowSystem.h"

#include <algorithm>

#include "DialogTemplateBuilder.h"
#include "Resource.h"
#include "SaveFileName.h"
#include "WideText.h"
#include "Win32Window.h"

namespace vexlo::wnd {

namespace {

// The system whose message box is opening, for its hook (user-interface thread only).
Win32WindowSystem* g_boxSystem = nullptr;

bool IsDialogClass(HWND hwnd) {
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
    return std::wstring_view(name) == L"#32770";
}

// What the save and the open dialog fill in alike: the filter of the request's extension and
// "All files", the title, the first folder and the buffer for the chosen path.
class FileDialog {
public:
    FileDialog(HWND owner, const std::string& title, const std::string& filterName,
               const std::string& extension, std::wstring folder, const std::wstring& name,
               DWORD flags)
        : m_title(ToWide(title)), m_folder(std::move(folder)) {
        const std::wstring ext = ToWide(extension);
        // "CSV files (*.csv)\0*.csv\0All files (*.*)\0*.*\0\0"
        m_filter = ToWide(filterName) + L" (*." + ext + L")" + L'\0' + L"*." + ext + L'\0' +
                   L"All files (*.*)" + L'\0' + L"*.*" + L'\0' + L'\0';
        std::copy_n(name.begin(), std::min(name.size(), m_buffer.size() - 1), m_buffer.begin());
        m_ofn.lStructSize = sizeof(m_ofn);
        m_ofn.hwndOwner = owner;
        m_ofn.lpstrFilter = m_filter.c_str();
        m_ofn.nFilterIndex = 1;
        m_ofn.lpstrFile = m_buffer.data();
        m_ofn.nMaxFile = static_cast<DWORD>(m_buffer.size());
        m_ofn.lpstrInitialDir = m_folder.empty() ? nullptr : m_folder.c_str();
        m_ofn.lpstrTitle = m_title.c_str();
        m_ofn.Flags = flags | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
    }
    OPENFILENAMEW* Params() { return &m_ofn; }
    // The chosen path in UTF-8 with '/' between its parts.
    std::string Chosen() const {
        std::wstring chosen(m_buffer.data());
        std::replace(chosen.begin(), chosen.end(), L'\\', L'/');
        return vexlo::win32::WideToUtf8(chosen);
    }

private:
    std::wstring m_title, m_folder, m_filter;
    std::vector<wchar_t> m_buffer = std::vector<wchar_t>(32768, L'\0');
    OPENFILENAMEW m_ofn{};
};

}  // namespace

Win32WindowSystem::Win32WindowSystem(HINSTANCE instance) : m_instance(instance) {
    // The classes of every control the dialogs have; with the program's manifest they are the
    // common controls of version 6.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
    RegisterChartClass(m_instance);
    SetWindowSystem(this);
}

Win32WindowSystem::~Win32WindowSystem() {
    while (m_waitDepth > 0) EndWaitCursor();
    if (FindWindowSystem() == this) SetWindowSystem(nullptr);
}

std::unique_ptr<Window> Win32WindowSystem::CreateDialogWindow(const DialogTemplate& tpl,
                                                              WindowEvents* events,
                                                              Window* parent) {
    auto window =
        std::make_unique<Win32Window>(*this, tpl, events, dynamic_cast<Win32Window*>(parent));
    if (!window->Handle()) return nullptr;
    return window;
}

void Win32WindowSystem::Unregister(Win32Window* window) {
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

Win32Window* Win32WindowSystem::FindWindowOf(HWND hwnd) const {
    if (!hwnd) return nullptr;
    for (Win32Window* window : m_windows) {
        if (window->Handle() == hwnd) return window;
    }
    return nullptr;
}

HWND Win32WindowSystem::HandleOf(Window* window) {
    auto* win32Window = dynamic_cast<Win32Window*>(window);
    return win32Window ? win32Window->Handle() : nullptr;
}

LRESULT CALLBACK Win32WindowSystem::MessageBoxCbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_boxSystem) {
        auto box = reinterpret_cast<HWND>(wParam);
        Win32WindowSystem* system = g_boxSystem;
        if (IsDialogClass(box) && !system->FindWindowOf(box)) {
            g_boxSystem = nullptr;  // once per box; a box inside the hook sets it again
            if (system->m_boxHook) system->m_boxHook(box);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

int Win32WindowSystem::MessageBox(Window* owner, const std::string& text,
                                  const std::string& detail) {
    // A box over a window that is not on screen yet (start-up) stands alone, and then keeps
    // the program's other windows from input itself.
    HWND ownerHwnd = HandleOf(owner);
    if (ownerHwnd && !IsWindowVisible(ownerHwnd)) ownerHwnd = nullptr;
    std::wstring body = ToWide(text);
    if (!detail.empty()) body += L"\n\n" + ToWide(detail);
    const std::wstring title = ToWide(ApplicationName());

    HHOOK hook = nullptr;
    if (m_boxHook) {
        g_boxSystem = this;
        hook = SetWindowsHookExW(WH_CBT, &Win32WindowSystem::MessageBoxCbtHook, nullptr,
                                 GetCurrentThreadId());
    }
    ++m_openBoxes;
    // The pointer over the box is an arrow even while the window works under the wait cursor:
    // the box sets its own cursor, and the windows under the wait cursor keep theirs.
    MessageBoxW(ownerHwnd, body.c_str(), title.c_str(),
                MB_OK | MB_ICONEXCLAMATION | (ownerHwnd ? MB_APPLMODAL : MB_TASKMODAL));
    --m_openBoxes;
    if (hook) UnhookWindowsHookEx(hook);
    g_boxSystem = nullptr;
    if (m_waitDepth > 0) SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return IDOK;
}

namespace {

// The list box's controls, in dialog units.
constexpr int kListBoxWidth = 320;
constexpr int kListBoxHeight = 268;
constexpr int kListBoxTextId = 101;
constexpr int kListBoxFieldId = 102;
// The edit control's styles, which the resource names leave out.
constexpr uint32_t kEsMultiline = 0x0004, kEsAutoVScroll = 0x0040, kEsReadOnly = 0x0800;
constexpr uint32_t kDsCenter = 0x0800;
constexpr ControlTemplate kListBoxControls[] = {
    {ControlKind::LText, kListBoxTextId, "", 7, 7, 306, 118,
     style::WS_CHILD | style::WS_VISIBLE | style::SS_NOPREFIX, 0},
    {ControlKind::EditText, kListBoxFieldId, "", 7, 128, 306, 112,
     style::WS_CHILD | style::WS_VISIBLE | style::WS_BORDER | style::WS_VSCROLL |
         style::WS_TABSTOP | kEsMultiline | kEsReadOnly | kEsAutoVScroll,
     0},
    {ControlKind::DefPushButton, IDOK, "OK", 263, 247, 50, 14,
     style::WS_CHILD | style::WS_VISIBLE | style::WS_TABSTOP, 0},
};

struct ListBoxTexts {
    std::wstring text;  // the text and the detail
    std::wstring list;  // with the edit control's line ends
};

INT_PTR CALLBACK ListBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto* texts = reinterpret_cast<const ListBoxTexts*>(lParam);
        SetDlgItemTextW(box, kListBoxTextId, texts->text.c_str());
        SetDlgItemTextW(box, kListBoxFieldId, texts->list.c_str());
        // The list from its start, not selected; the focus on OK, which Enter and Esc press.
        SendDlgItemMessageW(box, kListBoxFieldId, EM_SETSEL, 0, 0);
        SendDlgItemMessageW(box, kListBoxFieldId, EM_SCROLLCARET, 0, 0);
        SetFocus(GetDlgItem(box, IDOK));
        return FALSE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(box, IDOK);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int Win32WindowSystem::MessageBoxWithList(Window* owner, const std::string& text,
                                          const std::string& detail, const std::string& list) {
    if (list.empty()) return MessageBox(owner, text, detail);
    HWND ownerHwnd = HandleOf(owner);
    if (ownerHwnd && !IsWindowVisible(ownerHwnd)) ownerHwnd = nullptr;
    const std::string caption = ApplicationName();
    const DialogTemplate tpl{0,
                             caption.c_str(),
                             kListBoxWidth,
                             kListBoxHeight,
                             style::WS_POPUP | style::WS_CAPTION | style::WS_SYSMENU |
                                 style::DS_MODALFRAME | style::DS_SETFONT,
                             0,
                             kListBoxControls};
    const std::vector<uint16_t> built = win32::BuildDialogTemplate(tpl);
    ListBoxTexts texts{ToWide(detail.empty() ? text : text + "\n\n" + detail), {}};
    for (const wchar_t c : ToWide(list)) {
        if (c == L'\n') texts.list += L'\r';
        texts.list += c;
    }
    HHOOK hook = nullptr;
    if (m_boxHook) {
        g_boxSystem = this;
        hook = SetWindowsHookExW(WH_CBT, &Win32WindowSystem::MessageBoxCbtHook, nullptr,
                                 GetCurrentThreadId());
    }
    ++m_openBoxes;
    DialogBoxIndirectParamW(m_instance, reinterpret_cast<const DLGTEMPLATE*>(built.data()),
                            ownerHwnd, &ListBoxProc, reinterpret_cast<LPARAM>(&texts));
    --m_openBoxes;
    if (hook) UnhookWindowsHookEx(hook);
    g_boxSystem = nullptr;
    if (m_waitDepth > 0) SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return IDOK;
}

using vexlo::win32::Utf8ToWide;
using vexlo::win32::WideToUtf8;

bool Win32WindowSystem::GetSaveFileName(Window* owner, const SaveFileRequest& request,
                                        std::string* path) {
    std::string suggested = request.fileName;
    for (;;) {
        std::string typed;
        if (!AskSaveFileName(owner, request, suggested, &typed)) return false;
        const std::string chosen = CompleteSaveFileName(typed, request.extension);
        // The dialog asked about the name as typed; a name the extension made is asked about
        // here, and the dialog comes back on it when the answer is No.
        if (chosen != typed && PathExists(chosen)) {
            const std::wstring question = Utf8ToWide(ReplaceFileQuestion(chosen));
            const std::wstring title = ToWide(request.title);
            HWND ownerHwnd = HandleOf(owner);
            if (m_replaceHook
                    ? !m_replaceHook(chosen)
                    : MessageBoxW(ownerHwnd, question.c_str(), title.c_str(),
                                  MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 |
                                      (ownerHwnd ? MB_APPLMODAL : MB_TASKMODAL)) != IDYES) {
                suggested = chosen;
                continue;
            }
        }
        *path = chosen;
        return true;
    }
}

bool Win32WindowSystem::AskSaveFileName(Window* owner, const SaveFileRequest& request,
                                        const std::string& suggestedName, std::string* typed) {
    if (m_saveHook) {
        SaveFileRequest asked = request;
        asked.fileName = suggestedName;
        return m_saveHook(asked, typed);
    }
    // The suggested name is the file system's UTF-8 (a folder from an earlier save), the
    // other texts the window layer's code page.
    std::wstring suggested = Utf8ToWide(suggestedName);
    std::replace(suggested.begin(), suggested.end(), L'/', L'\\');
    std::wstring folder;
    const size_t slash = suggested.find_last_of(L'\\');
    if (slash != std::wstring::npos) {
        folder = suggested.substr(0, slash);
        suggested.erase(0, slash + 1);
    }
    // No lpstrDefExt: the dialog would add it to any name without one, an existing device
    // included. CompleteSaveFileName adds it to new names only.
    FileDialog dialog(HandleOf(owner), request.title, request.filterName, request.extension, folder,
                      suggested, OFN_OVERWRITEPROMPT);
    if (!GetSaveFileNameW(dialog.Params())) return false;  // cancelled, or the dialog failed
    *typed = dialog.Chosen();
    return true;
}

bool Win32WindowSystem::GetOpenFileName(Window* owner, const OpenFileRequest& request,
                                        std::string* path) {
    if (m_openHook) return m_openHook(request, path);
    std::wstring folder = Utf8ToWide(request.fileName);
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    FileDialog dialog(HandleOf(owner), request.title, request.filterName, request.extension, folder,
                      L"", OFN_FILEMUSTEXIST);
    if (!GetOpenFileNameW(dialog.Params())) return false;
    *path = dialog.Chosen();
    return true;
}

Rect Win32WindowSystem::WorkArea() const {
    RECT r{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) {
        r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return Rect{r.left, r.top, r.right, r.bottom};
}

void Win32WindowSystem::BeginWaitCursor() {
    ++m_waitDepth;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void Win32WindowSystem::EndWaitCursor() {
    if (m_waitDepth == 0) return;
    if (--m_waitDepth == 0) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool Win32WindowSystem::RunMessageLoop(const std::function<bool()>& done) {
    while (!done()) {
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (got == -1) return false;
        HandleMessage(msg);
    }
    return true;
}

void Win32WindowSystem::HandleMessage(MSG& msg) {
    // Only the user's input can move the focus or be a dialog's key; the rest (the pump's
    // timer, a hundred times a second) goes straight to its window, without the look-ups.
    const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                       (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST);
    if (!input) {
        DispatchMessageW(&msg);
        return;
    }
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (!PreTranslate(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Looked up again: the window may have gone while the message was handled.
    if (Win32Window* window = FindWindowOf(root)) window->TrackFocus();
}

bool Win32WindowSystem::PreTranslate(MSG& msg) {
    if (!msg.hwnd) return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    Win32Window* window = FindWindowOf(root);
    if (!window) return false;
    if (window->TranslateDialogKey(msg)) return true;
    return IsDialogMessageW(root, &msg) != FALSE;
}

}  // namespace vexlo::wnd
