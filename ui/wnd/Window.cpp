#include "Window.h"

#include <cstdio>
#include <cstdlib>

namespace vexlo::wnd {

namespace {

// Installed once by main() (or a test's fixture) on the user-interface thread; read by the
// framework on that thread only.
WindowSystem* g_windowSystem = nullptr;

std::string& ApplicationNameStorage() {
    static std::string name = "vexlotester";
    return name;
}

}  // namespace

void Window::SetControlText(int id, const std::string& text) {
    if (!ShowsControlText(id, text)) {
        WriteControlText(id, text);
    }
}

bool Window::ShowsControlText(int id, const std::string& text) const {
    return GetControlText(id) == text;
}

WindowSystem& GetWindowSystem() {
    if (g_windowSystem == nullptr) {
        // A dialog without a window system is a wiring fault of the program, not a condition
        // it could recover from: say so plainly instead of failing somewhere deeper.
        std::fputs("vexlo: no window system installed (call wnd::SetWindowSystem first)\n", stderr);
        std::abort();
    }
    return *g_windowSystem;
}

WindowSystem* FindWindowSystem() {
    return g_windowSystem;
}

void SetWindowSystem(WindowSystem* system) {
    g_windowSystem = system;
}

const std::string& ApplicationName() {
    return ApplicationNameStorage();
}

void SetApplicationName(const std::string& name) {
    ApplicationNameStorage() = name.empty() ? std::string("vexlotester") : name;
}

}  // namespace vexlo::wnd
