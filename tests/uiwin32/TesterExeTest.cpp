// vexlotester.exe end to end under Wine: the program started as a user starts it, then used
// through its windows the way the system delivers a user's input to them (posted clicks, keys
// and characters, the close box's command), with every control read back through its
// messages. Against the simulated controller behind COM12 (the Linux vexlo-sim), and with
// --simulate. The programs are named by VEXLO_TESTER_EXE and VEXLO_EXE (the command-line tool,
// which sets up the controller behind COM12 and reads back what the window stored there).
#include "Win32Api.h"

#include <gtest/gtest.h>

#include <string>

#include "Resource.h"
#include "TesterDriver.h"
#include "Window.h"

namespace vexlo::test {
namespace {

using wnd::SC_CLOSE;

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
    const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &info);
    CloseHandle(writeEnd);
    std::string output;
    char buffer[512];
    DWORD got = 0;
    while (started && ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        output.append(buffer, got);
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

// Everything the user does with the window of a program connected to a controller that holds
// `stored` as its "Max. allowed VIN voltage".
void UseTheWindow(const TesterProcess& tester, HWND window, const std::wstring& port,
                  const std::wstring& stored) {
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
    ASSERT_TRUE(PickParameter(tester, selector, maxVin)) << "the list did not open";
    EXPECT_TRUE(WaitFor([&] { return Send(selector, CB_GETCURSEL) == maxVin; }));
    EXPECT_EQ(Text(selector), L"Max. allowed VIN voltage");
    EXPECT_TRUE(WaitFor([&] { return Text(unit) == L"[V]"; })) << Text(unit);
    ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(value) && Text(value) == stored; }))
        << Text(value).size();
    EXPECT_EQ(Text(GetDlgItem(window, IDC_DESCRIPTION)),
              L"Input voltage, HIGH SHUTDOWN treshold [29.86V]");

    // A new value with Enter: the box then shows what the controller stored.
    TypeValueAndEnter(value, L"13.06");
    EXPECT_TRUE(WaitFor([&] { return Text(value) == L"13.12"; })) << Text(value).size();
    EXPECT_TRUE(IsWindowVisible(window));  // Enter sends; it never closes the window

    // Close the connection.
    PostMessageW(openClose, BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return Text(window) == L"Vexlo"; }))
        << "caption " << Text(window).size();
    EXPECT_EQ(Text(openClose), L"Open");
    EXPECT_FALSE(IsWindowEnabled(selector));
    EXPECT_EQ(Text(vin), L"");
}

TEST(TesterExeTest, ControllerOnCom12) {
    const std::wstring kMaxVin = L"Max. allowed VIN voltage";
    const std::string original = ValueOnCom12(kMaxVin);
    ASSERT_EQ(RunVexlo(L"--port 12 set \"" + kMaxVin + L"\" 14.05", nullptr), 0);
    {
        TesterProcess tester(Environment(L"VEXLO_TESTER_EXE"), L"12");
        ASSERT_TRUE(tester.Started()) << GetLastError();
        HWND window = tester.WaitForWindow(L"#32770", kSimulatedCaption);
        ASSERT_NE(window, nullptr) << "the caption never became the controller's identification";
        UseTheWindow(tester, window, L"12", L"14.05");
        // The close box.
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(tester.WaitForExit(), 0);
    }
    // What the window stored is in the controller.
    EXPECT_EQ(ValueOnCom12(kMaxVin), "13.12");
    RunVexlo(
        L"--port 12 set \"" + kMaxVin + L"\" " + std::wstring(original.begin(), original.end()),
        nullptr);
}

TEST(TesterExeTest, SimulatedControllerAndAboutFromTheSystemMenu) {
    TesterProcess tester(Environment(L"VEXLO_TESTER_EXE"), L"--simulate");
    ASSERT_TRUE(tester.Started()) << GetLastError();
    HWND window = tester.WaitForWindow(L"#32770", kSimulatedCaption);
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
    EXPECT_TRUE(WaitFor([&] { return !Text(vin).empty(); }))
        << "no readings while the About box is open";
    PressKey(GetDlgItem(about, IDOK), VK_RETURN);
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(about) || !IsWindow(about); }));
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(window) != FALSE; }));

    // The chart item: a window beside the main one, which stays usable; its close box closes it.
    PostMessageW(window, WM_SYSCOMMAND, IDM_CHART, 0);
    HWND chart = tester.WaitForWindow(L"#32770", L"Readings chart");
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(GetWindow(chart, GW_OWNER), window);
    EXPECT_EQ(ClassOf(GetDlgItem(chart, IDC_CHART)), L"VexloChart");
    EXPECT_TRUE(IsWindowEnabled(window));
    // On the screen, and off Send and Close, however small the screen.
    RECT chartRect{}, work{};
    GetWindowRect(chart, &chartRect);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_TRUE(chartRect.left >= work.left && chartRect.top >= work.top &&
                chartRect.right <= work.right && chartRect.bottom <= work.bottom);
    for (int button : {IDC_SEND, IDC_OPEN}) {
        SCOPED_TRACE(button);
        RECT r{}, common{};
        GetWindowRect(GetDlgItem(window, button), &r);
        EXPECT_FALSE(IntersectRect(&common, &r, &chartRect)) << "the chart covers it";
    }
    PostMessageW(chart, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(chart); }));

    UseTheWindow(tester, window, L"1", L"29.86");  // the simulated controller's own value
    // Esc closes the window too.
    PressKey(GetDlgItem(window, IDC_OPEN), VK_ESCAPE);
    EXPECT_EQ(tester.WaitForExit(), 0);
}

TEST(TesterExeTest, StartUpFailureShowsItsBoxBeforeTheWindow) {
    // COM20 of the prefix points at nothing: the open fails while the window is still hidden.
    TesterProcess tester(Environment(L"VEXLO_TESTER_EXE"), L"20");
    ASSERT_TRUE(tester.Started());
    HWND box = tester.WaitForWindow(L"#32770", L"vexlotester");
    ASSERT_NE(box, nullptr) << "no message box";
    // The message, then the system's reason as the secondary text.
    EXPECT_EQ(Text(GetDlgItem(box, 0xFFFF)).rfind(L"COM20 open failed!\n\nDevice: ", 0), 0u);
    EXPECT_EQ(tester.FindWindowOf(L"#32770", L"Vexlo - COM failed"), nullptr);  // not shown yet
    PressKey(GetDlgItem(box, IDOK), VK_RETURN);
    HWND window = tester.WaitForWindow(L"#32770", L"Vexlo - COM failed");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_EQ(Text(GetDlgItem(window, IDC_OPEN)), L"Open");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_COM_PORT)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_MESSAGE)));
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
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
        // The command line is the system's UTF-16: characters that no ANSI code page of the
        // west holds are named back as typed.
        {"an unknown option beyond the code page", L"--J\u00FCrgen-\u65E5\u672C",
         L"vexlotester: unknown option '--J\u00FCrgen-\u65E5\u672C'", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TesterProcess tester(Environment(L"VEXLO_TESTER_EXE"), c.arguments, false);
        ASSERT_TRUE(tester.Started());
        HWND box = tester.WaitForWindow(L"#32770", L"vexlotester");
        ASSERT_NE(box, nullptr) << "no message box";
        EXPECT_EQ(Text(GetDlgItem(box, 0xFFFF)).rfind(c.textStart, 0), 0u)
            << Text(GetDlgItem(box, 0xFFFF)).size();
        PressKey(GetDlgItem(box, IDOK), VK_RETURN);
        EXPECT_EQ(tester.WaitForExit(), c.status);
    }
}

}  // namespace
}  // namespace vexlo::test
