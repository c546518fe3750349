// vexlotester: the tester window's program entry.
#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CVexloTesterApp.h"
#include "CommandLine.h"
#include "QtWindowSystem.h"
#include "Simulation.h"
#include "Window.h"

namespace {

constexpr int kNoDisplayExitStatus = 1;

std::string BaseName(const char* path) {
    std::string name = path ? path : "";
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    return name.empty() ? std::string("vexlotester") : name;
}

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Qt aborts when it finds no display; say instead what is missing and how to get one.
bool HasDisplay() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string programName = BaseName(argc > 0 ? argv[0] : nullptr);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const vexlo::ProgramOptions options = vexlo::ParseProgramOptions(args);
    if (const std::optional<vexlo::EarlyExit> early = vexlo::EarlyExitOf(options, programName)) {
        (early->isError ? std::cerr : std::cout) << early->text;
        return early->status;
    }

    if (!HasDisplay()) {
        std::cerr << programName
                  << ": there is no display to show the window on "
                     "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it from a desktop session, or give it a virtual display, e.g.\n"
                     "    xvfb-run -a "
                  << programName << " --simulate\n";
        return kNoDisplayExitStatus;
    }

    QApplication qtApp(argc, argv);
    vexlo::wnd::QtWindowSystem windowSystem;  // installs itself as the window system
    vexlo::wnd::SetApplicationName(programName);

    // Declared before the application object, so it outlives the window and its connection.
    vexlo::Simulation simulation;
    if (options.simulate) {
        std::string error;
        if (!simulation.Start(true, &error)) {
            const vexlo::EarlyExit early = vexlo::SimulationFailedExit(programName, error);
            std::cerr << early.text;
            return early.status;
        }
    }

    int status = EXIT_SUCCESS;
    {
        vexlo::CVexloTesterApp app;
        app.m_lpCmdLine = options.commandLine;
        // InitInstance runs the window and returns false: the program ends, with no message
        // loop of its own.
        if (app.InitInstance()) {
            status = QApplication::exec();
        }
    }
    return status;
}
