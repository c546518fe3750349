// vexlotester.exe end to end under Wine: the program started as a user starts it, then used
// through its windows the way the system delivers a user's input to them (posted clicks, keys
// and characters, the close box's command), with every control read back through its
// messages. Against the simulated controller behind COM12 (the Linux vexlo-sim), and with
// --simulate. The programs are named by VEXLO_TESTER_EXE and VEXLO_EXE (the command-line tool,
// which sets up the controller behind COM12 and reads back what the window stored there).
#include "Win32Api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ParamTables.h"
#include "Resource.h"
#include "Window.h"

namespace vexlo::test {
namespace {

using wnd::SC_CLOSE;

constexpr auto kWaitBound = std::chrono::seconds(20);
constexpr const wchar_t* kDefaultIdentification = L"VexloSim v1.0.0 ";

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
    return length > 0 && length < std::size(value) ? std::wstring(value) : std::wstring();
}

// A path of the build (a Linux path) as Windows programs under Wine name it.
std::wstring WindowsPath(std::wstring path) {
    if (!path.empty() && path.front() == L'/') path = L"Z:" + path;
    for (wchar_t& ch : path) {
        if (ch == L'/') ch = L'\\';
    }
    return path;
}

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
    return name;
}

// A window's text through WM_GETTEXT, which the system carries across processes.
std::wstring Text(HWND hwnd) {
    wchar_t text[512] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                        &result);
    return text;
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, 15000, &result);
    return static_cast<LRESULT>(result);
}

// A click of the left button at a point of the window's client area.
void Click(HWND hwnd, int x, int y) {
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void PressKey(HWND hwnd, WPARAM key) {
    PostMessageW(hwnd, WM_KEYDOWN, key, 1);
    PostMessageW(hwnd, WM_KEYUP, key, 0xC0000001);
}

void Type(HWND hwnd, const std::wstring& text) {
    for (wchar_t ch : text) PostMessageW(hwnd, WM_CHAR, ch, 1);
}

// The message selector's item of a parameter: item 0 is the prompt, then the listed rows.
int SelectorItem(const char* name) {
    int item = 0;
    for (const ParamDef& row : EepromParamTable) {
        if (!IsSelectorRow(row)) continue;
        ++item;
        if (std::string(row.name) == name) return item;
    }
    return -1;
}

// Runs vexlo.exe with the arguments; its exit status, and its standard output in `out`.
int RunVexlo(const std::wstring& arguments, std::string* out) {
    const std::wstring exe = WindowsPath(Environment(L"VEXLO_EXE"));
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
    CloseHandle(writeEnd);
    std::string output;
    char buffer[512];
    DWORD got = 0;
    while (started && ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
    CloseHandle(readEnd);
    if (!started) return -1;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    if (out) *out = output;
    return static_cast<int>(status);
}

// The value vexlo.exe reads for the parameter: the second field of its tab-separated line.
std::string ValueOnCom12(const std::wstring& name) {
    std::string out;
    if (RunVexlo(L"--port 12 get \"" + name + L"\"", &out) != 0) return "(failed: " + out + ")";
    const size_t first = out.find('\t');
    const size_t second = first == std::string::npos ? first : out.find('\t', first + 1);
    return second == std::string::npos ? out : out.substr(first + 1, second - first - 1);
}

// The program under test, and its windows.
class TesterProcess {
public:
    // stdHandles false: started with no standard handles and no console, as from a desktop
    // shortcut.
    TesterProcess(const std::wstring& arguments, bool stdHandles = true) {
        const std::wstring exe = WindowsPath(Environment(L"VEXLO_TESTER_EXE"));
        std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (!stdHandles) startup.dwFlags = STARTF_USESTDHANDLES;  // all three null
        PROCESS_INFORMATION info{};
        if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                           stdHandles ? 0 : DETACHED_PROCESS, nullptr, nullptr, &startup, &info)) {
            m_process = info.hProcess;
            m_id = info.dwProcessId;
            CloseHandle(info.hThread);
        }
    }
    ~TesterProcess() {
        if (!m_process) return;
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 99);
        CloseHandle(m_process);
    }
    bool Started() const { return m_process != nullptr; }

    // A visible top-level window of the program with the class and, unless empty, the caption.
    HWND FindWindowOf(const std::wstring& className, const std::wstring& caption) const {
        struct Search {
            DWORD id;
            const std::wstring* className;
            const std::wstring* caption;
            HWND found;
        } search{m_id, &className, &caption, nullptr};
        EnumWindows(
            [](HWND hwnd, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD owner = 0;
                GetWindowThreadProcessId(hwnd, &owner);
                if (owner != s->id || !IsWindowVisible(hwnd) || ClassOf(hwnd) != *s->className) return TRUE;
                if (!s->caption->empty() && Text(hwnd) != *s->caption) return TRUE;
                s->found = hwnd;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    HWND WaitForWindow(const std::wstring& className, const std::wstring& caption) const {
        HWND found = nullptr;
        WaitFor([&] { return (found = FindWindowOf(className, caption)) != nullptr; });
        return found;
    }
    // The exit status, once the program has ended; -1 when it did not end in time.
    int WaitForExit() const {
        if (WaitForSingleObject(m_process, static_cast<DWORD>(kWaitBound.count() * 1000)) != WAIT_OBJECT_0) return -1;
        DWORD status = 0;
        GetExitCodeProcess(m_process, &status);
        return static_cast<int>(status);
    }

private:
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

// The user's part: pick the parameter in the open list, with the mouse.
void PickParameter(const TesterProcess& tester, HWND selector, int item) {
    Send(selector, CB_SHOWDROPDOWN, TRUE);
    HWND list = tester.WaitForWindow(L"ComboLBox", L"");
    ASSERT_NE(list, nullptr) << "the list did not open";
    const auto itemHeight = static_cast<int>(Send(list, LB_GETITEMHEIGHT, 0));
    const auto top = static_cast<int>(Send(list, LB_GETTOPINDEX));
    ASSERT_GT(itemHeight, 0);
    Click(list, 10, (item - top) * itemHeight + itemHeight / 2);
}

// Types a value into the value box after clicking into it, then presses Enter there.
void TypeValueAndEnter(HWND value, const std::wstring& text) {
    Click(value, 3, 3);
    Send(value, EM_SETSEL, 0, -1);
    Type(value, text);
    PressKey(value, VK_RETURN);
}

// Everything the user does with the window of a program connected to a controller that holds
// `stored` as its "Max. allowed VIN voltage".
void UseTheWindow(const TesterProcess& tester, HWND window, const std::wstring& port, const std::wstring& stored) {
    HWND vin = GetDlgItem(window, IDC_VIN);
    HWND selector = GetDlgItem(window, IDC_MESSAGE);
    HWND value = GetDlgItem(window, IDC_VALUE);
    HWND unit = GetDlgItem(window, IDC_UNIT);
    HWND openClose = GetDlgItem(window, IDC_OPEN);
    ASSERT_TRUE(vin && selector && value && unit && openClose);
    EXPECT_EQ(Text(GetDlgItem(window, IDC_COM_PORT)), port);
    EXPECT_EQ(Text(openClose), L"Close");
    EXPECT_TRUE(WaitFor([&] { return !Text(vin).empty(); })) << "no readings";
    EXPECT_TRUE(IsWindowEnabled(selector));
    EXPECT_FALSE(IsWindowEnabled(value));

    const int maxVin = SelectorItem("Max. allowed VIN voltage");
    ASSERT_GT(maxVin, 0);
    PickParameter(tester, selector, maxVin);
    EXPECT_TRUE(WaitFor([&] { return Send(selector, CB_GETCURSEL) == maxVin; }));
    EXPECT_EQ(Text(selector), L"Max. allowed VIN voltage");
    EXPECT_TRUE(WaitFor([&] { return Text(unit) == L"[V]"; })) << Text(unit);
    ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(value) && Text(value) == stored; })) << Text(value).size();
    EXPECT_EQ(Text(GetDlgItem(window, IDC_DESCRIPTION)), L"Input voltage, HIGH SHUTDOWN treshold [29.86V]");

    // A new value with Enter: the box then shows what the controller stored.
    TypeValueAndEnter(value, L"13.06");
    EXPECT_TRUE(WaitFor([&] { return Text(value) == L"13.12"; })) << Text(value).size();
    EXPECT_TRUE(IsWindowVisible(window));  // Enter sends; it never closes the window

    // Close the connection.
    PostMessageW(openClose, BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return Text(window) == L"Vexlo"; })) << "caption " << Text(window).size();
    EXPECT_EQ(Text(openClose), L"Open");
    EXPECT_FALSE(IsWindowEnabled(selector));
    EXPECT_EQ(Text(vin), L"");
}

TEST(TesterExeTest, ControllerOnCom12) {
    const std::wstring kMaxVin = L"Max. allowed VIN voltage";
    const std::string original = ValueOnCom12(kMaxVin);
    ASSERT_EQ(RunVexlo(L"--port 12 set \"" + kMaxVin + L"\" 14.05", nullptr), 0);
    {
        TesterProcess tester(L"12");
        ASSERT_TRUE(tester.Started()) << GetLastError();
        HWND window = tester.WaitForWindow(L"#32770", kDefaultIdentification);
        ASSERT_NE(window, nullptr) << "the caption never became the controller's identification";
        UseTheWindow(tester, window, L"12", L"14.05");
        // The close box.
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(tester.WaitForExit(), 0);
    }
    // What the window stored is in the controller.
    EXPECT_EQ(ValueOnCom12(kMaxVin), "13.12");
    RunVexlo(L"--port 12 set \"" + kMaxVin + L"\" " + std::wstring(original.begin(), original.end()), nullptr);
}

TEST(TesterExeTest, SimulatedControllerAndAboutFromTheSystemMenu) {
    TesterProcess tester(L"--simulate");
    ASSERT_TRUE(tester.Started()) << GetLastError();
    HWND window = tester.WaitForWindow(L"#32770", kDefaultIdentification);
    ASSERT_NE(window, nullptr) << "the caption never became the controller's identification";
    // "Auto" found the simulated controller on COM1.
    EXPECT_EQ(Text(GetDlgItem(window, IDC_COM_PORT)), L"1");

    // The About item of the system menu.
    PostMessageW(window, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = tester.WaitForWindow(L"#32770", L"About VexloTester");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(GetWindow(about, GW_OWNER), window);
    EXPECT_FALSE(IsWindowEnabled(window));
    bool versionShown = false;
    for (HWND child = GetWindow(about, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        versionShown = versionShown || Text(child).rfind(L"VexloTester Version ", 0) == 0;
    }
    EXPECT_TRUE(versionShown);
    // The main window's timers run on while the box is open: the readings go on coming in.
    HWND vin = GetDlgItem(window, IDC_VIN);
    Send(vin, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    EXPECT_TRUE(WaitFor([&] { return !Text(vin).empty(); })) << "no readings while the About box is open";
    PressKey(GetDlgItem(about, IDOK), VK_RETURN);
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(about) || !IsWindow(about); }));
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(window) != FALSE; }));

    UseTheWindow(tester, window, L"1", L"29.86");  // the simulated controller's own value
    // Esc closes the window too.
    PressKey(GetDlgItem(window, IDC_OPEN), VK_ESCAPE);
    EXPECT_EQ(tester.WaitForExit(), 0);
}

TEST(TesterExeTest, WithoutAConsoleHelpAndErrorsShowInAMessageBox) {
    struct Case {
        const char* name;
        const wchar_t* arguments;
        const wchar_t* textStart;
        int status;
    };
    const Case cases[] = {
        {"--version", L"--version", L"Vexlo Tester ", 0},
        {"--help", L"--help", L"Usage: vexlotester [--simulate] [PORT [HIGHEST]]", 0},
        {"an unknown option", L"--bogus 12", L"vexlotester: unknown option '--bogus'", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TesterProcess tester(c.arguments, false);
        ASSERT_TRUE(tester.Started());
        HWND box = tester.WaitForWindow(L"#32770", L"vexlotester");
        ASSERT_NE(box, nullptr) << "no message box";
        EXPECT_EQ(Text(GetDlgItem(box, 0xFFFF)).rfind(c.textStart, 0), 0u) << Text(GetDlgItem(box, 0xFFFF)).size();
        PressKey(GetDlgItem(box, IDOK), VK_RETURN);
        EXPECT_EQ(tester.WaitForExit(), c.status);
    }
}

}  // namespace
}  // namespace vexlo::test
