/*
 * Asks Windows for the machine's program data folder and derives the service's file paths from it
 * as UTF-8 text; nothing here creates them.
 */
#include "ServicePaths.h"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "WideText.h"

namespace vexlo {

// Pass the folder without a trailing backslash: "C:\ProgramData" gives
// "C:\ProgramData\Vexlo\publish.conf".
ServicePaths ServicePathsIn(const std::string& programData) {
    ServicePaths paths;
    paths.folder = programData + "\\Vexlo";
    paths.config = paths.folder + "\\publish.conf";
    paths.spool = paths.folder + "\\spool";
    paths.password = paths.folder + "\\publish.password";
    paths.log = paths.folder + "\\publish.log";
    return paths;
}

// error must not be null; it is written only on failure.
std::optional<ServicePaths> MachineServicePaths(std::string* error) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder);
    if (FAILED(result)) {
        CoTaskMemFree(folder);  // the call may hand back memory even when it fails
        *error = "the system names no program data folder: " +
                 win32::SystemErrorText(static_cast<unsigned long>(result));
        return std::nullopt;
    }
    const std::string programData = win32::WideToUtf8(folder);
    // The shell allocated this string for the caller to free, which must wait until the UTF-8 copy
    // exists.
    CoTaskMemFree(folder);
    return ServicePathsIn(programData);
}

}  // namespace vexlo
