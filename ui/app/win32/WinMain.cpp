// vexlotester.exe: the tester window's program entry on Windows. A program of the Windows
// subsystem (no console window of its own); --help, --version and a bad option are written to
// the console or the redirection it was started with, and shown in a message box when it has
// neither. Exit statuses are those of the Linux program.
#include "Win32Api.h"

#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CVexloTesterApp.h"
#include "CommandLine.h"
#include "Simulation.h"
#include "WideText.h"
#include "Win32Window.h"
#include "Win32WindowSystem.h"
#include "Window.h"

namespace {

// The program's arguments as the user gave them, from the system's UTF-16 command line, in
// UTF-8: an option the program does not know is named back as it was typed, whatever the
// characters. The window's own texts are Windows-1252: the port text goes to it converted.
std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 0; i < count; ++i) args.push_back(vexlo::win32::WideToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

// The executable's base name without ".exe": the application name, as on Linux.
std::string BaseName(const std::string& path) {
    std::string name = path;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    constexpr const char* kExtension = ".exe";
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, kExtension) == 0)
        name.resize(name.size() - 4);
    return name.empty() ? std::string("vexlotester") : name;
}

// The handle the text goes to: a console or a file or pipe the program was given, or the
// console of the program that started it; null when there is none.
HANDLE OutputHandle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN)
        return handle;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return nullptr;
    handle = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Writes the UTF-8 text where the user reads it (a console as UTF-16, a file or pipe as the
// UTF-8 bytes, as vexlo.exe does), else shows it in a message box with the icon.
void Tell(const std::string& text, bool error, const std::string& title) {
    if (HANDLE handle = OutputHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE)) {
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode)) {
            const std::wstring wide = vexlo::win32::Utf8ToWide(text);
            DWORD written = 0;
            WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        } else {
            DWORD written = 0;
            WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
        return;
    }
    MessageBoxW(nullptr, vexlo::win32::Utf8ToWide(text).c_str(),
                vexlo::win32::Utf8ToWide(title).c_str(),
                MB_OK | (error ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
}

}  // namespace

int main() {
    const std::vector<std::string> all = Arguments();
    const std::string programName = BaseName(all.empty() ? std::string() : all.front());
    const std::vector<std::string> args(all.empty() ? all.end() : all.begin() + 1, all.end());
    const vexlo::ProgramOptions options = vexlo::ParseProgramOptions(args);
    if (const std::optional<vexlo::EarlyExit> early = vexlo::EarlyExitOf(options, programName)) {
        Tell(early->text, early->isError, programName);
        return early->status;
    }

    vexlo::wnd::Win32WindowSystem windowSystem;  // installs itself as the window system
    vexlo::wnd::SetApplicationName(vexlo::wnd::FromWide(vexlo::win32::Utf8ToWide(programName)));

    // Declared before the application object, so it outlives the window and its connection.
    vexlo::Simulation simulation;
    if (options.simulate) {
        std::string error;
        if (!simulation.Start(true, &error)) {
            const vexlo::EarlyExit early = vexlo::SimulationFailedExit(programName, error);
            Tell(early.text, early.isError, programName);
            return early.status;
        }
    }

    vexlo::CVexloTesterApp app;
    app.m_lpCmdLine = vexlo::wnd::FromWide(vexlo::win32::Utf8ToWide(options.commandLine));
    // InitInstance runs the window and returns false: the program ends, with no message loop
    // of its own.
    app.InitInstance();
    return EXIT_SUCCESS;
}
