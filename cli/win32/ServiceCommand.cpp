// service: vexlo.exe as the Windows service "vexlo-publish". "service run" is what the service
// manager starts: the same publish as on a console, with the settings of
// %ProgramData%\Vexlo\publish.conf, ended by Stop as a console's publish is by Ctrl+C. "service
// install" and "service remove" are the installer's steps. "service stand-in" runs the service
// with a run that publishes nothing, to check the set-up without a broker.
#include <windows.h>

#include <thread>

#include "Commands.h"
#include "ServiceLogs.h"
#include "ServicePaths.h"
#include "ServicePublish.h"
#include "ServiceRunner.h"
#include "ServiceSecretFile.h"
#include "WideText.h"

namespace vexlo {

namespace {

// Restarts after a failure: 1 s, 10 s, then 60 s for each further one; a day without a failure
// counts from the first again.
constexpr DWORD kRestartDelaysMs[] = {1000, 10000, 60000};
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
// remove: how long the service has to stop before it is deleted anyway (it is then removed when
// its process ends).
constexpr std::chrono::seconds kRemoveStopBound{30};
constexpr const wchar_t* kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\vexlo-publish";
constexpr const wchar_t* kDescription =
    L"Sends the Vexlo controller's readings to an MQTT broker (vexlo publish), with the settings "
    L"of %ProgramData%\\Vexlo\\publish.conf.";

enum class RunKind { kPublish, kStandIn };

// What the service's main needs; set before the dispatcher starts it on a thread of its own.
struct Launch {
    RunKind kind = RunKind::kPublish;
    ServicePaths paths;
    int status = kExitOk;
};
Launch* g_launch = nullptr;

DWORD ManagerState(ServiceState state) {
    switch (state) {
    case ServiceState::kStartPending:
        return SERVICE_START_PENDING;
    case ServiceState::kRunning:
        return SERVICE_RUNNING;
    case ServiceState::kStopPending:
        return SERVICE_STOP_PENDING;
    case ServiceState::kStopped:
        break;
    }
    return SERVICE_STOPPED;
}

class ManagerReporter : public ServiceStatusReporter {
public:
    void Attach(SERVICE_STATUS_HANDLE handle) { m_handle = handle; }

    void Report(const ServiceStatus& status) override {
        SERVICE_STATUS report{};
        report.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        report.dwCurrentState = ManagerState(status.state);
        // Pre-shutdown comes first and gives the time the manager's wait hint asks for (a plain
        // shutdown gives a few seconds in all), so that publish can send "offline" and sync its
        // spool before the machine goes down.
        report.dwControlsAccepted =
            status.acceptsStop
                ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN
                : 0;
        // vexlo's exit status as the service's own code: sc query shows it, and a status other
        // than 0 counts as a failure for the restarts.
        report.dwWin32ExitCode = status.exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        report.dwServiceSpecificExitCode = static_cast<DWORD>(status.exitStatus);
        report.dwCheckPoint = status.checkPoint;
        report.dwWaitHint = status.waitHintMs;
        // A report the manager does not take leaves nothing for the service to do.
        (void)SetServiceStatus(m_handle, &report);
    }

private:
    SERVICE_STATUS_HANDLE m_handle = nullptr;
};

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* runner = static_cast<ServiceRunner*>(context);
    switch (control) {
    case SERVICE_CONTROL_STOP:
        runner->Control(ServiceControl::kStop);
        return NO_ERROR;
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
        runner->Control(ServiceControl::kShutdown);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        runner->Control(ServiceControl::kInterrogate);
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Publishes nothing: says that it runs, waits for Stop and says that it ends, as publish says
// "offline".
int RunStandIn(ServiceLog& log, const std::atomic<bool>& stop) {
    log.Write(ServiceLogLevel::kInformation, "stand-in run: publishes nothing until stopped");
    while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log.Write(ServiceLogLevel::kInformation, "stand-in run: offline");
    return kExitOk;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    Launch& launch = *g_launch;
    // The installer made it; one missing is made, so that the log has somewhere to go.
    (void)CreateDirectoryW(win32::Utf8ToWide(launch.paths.folder).c_str(), nullptr);
    EventLogSource events(kServiceName);
    BoundedLogFile file(launch.paths.log);
    ServiceLogWriter log(&events, &file);
    ManagerReporter reporter;
    ServiceRunner runner(reporter, log);
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(kServiceName, OnControl, &runner);
    if (handle == nullptr) {
        log.Write(ServiceLogLevel::kError, "the service manager does not take the service: " +
                                               win32::SystemErrorText(GetLastError()));
        launch.status = kExitFailure;
        return;
    }
    reporter.Attach(handle);
    const auto prepare = [&](const std::atomic<bool>&) {
        return PreparePublish(launch.paths, log);
    };
    const auto run = [&](const std::atomic<bool>& stop) {
        return launch.kind == RunKind::kStandIn ? RunStandIn(log, stop)
                                                : RunPublishInService(launch.paths, log, stop);
    };
    launch.status = runner.Execute(prepare, run);
}

std::optional<ServicePaths> PathsOrReport(const CliContext& context, int* status) {
    std::string error;
    std::optional<ServicePaths> paths = MachineServicePaths(&error);
    if (!paths) {
        *status = context.Report(CliError{kExitFailure, error});
    }
    return paths;
}

int RunAsService(const CliContext& context, RunKind kind) {
    int status = kExitOk;
    const std::optional<ServicePaths> paths = PathsOrReport(context, &status);
    if (!paths) {
        return status;
    }
    Launch launch{kind, *paths};
    g_launch = &launch;
    std::wstring name = kServiceName;
    const SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    // Returns once the service has stopped.
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        g_launch = nullptr;
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            return context.Report(
                CliError{kExitUsage,
                         "'service run' is for the service manager, which starts it as the "
                         "service vexlo-publish (sc start vexlo-publish). From a prompt, run "
                         "publish itself:\n  vexlo publish --config \"" +
                             paths->config + "\""});
        }
        return context.Report(
            CliError{kExitFailure, "the service manager: " + win32::SystemErrorText(error)});
    }
    g_launch = nullptr;
    return launch.status;
}

// Handles to the service manager's objects, closed when they go.
struct ServiceHandle {
    SC_HANDLE handle = nullptr;
    explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
    ~ServiceHandle() {
        if (handle != nullptr) {
            CloseServiceHandle(handle);
        }
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
};

std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

CliError SystemFailure(const std::string& what) {
    return CliError{kExitFailure, what + ": " + win32::SystemErrorText(GetLastError())};
}

// The settings file that install makes where there is none: every key commented out, so that
// the user sees what to set and how (Notepad opens it; CRLF line ends).
constexpr const char* kConfigTemplate =
    "# The settings of the service vexlo-publish: \"key = value\" lines, the keys the long\r\n"
    "# options of vexlo publish (vexlo publish --help). A value is the rest of its line; a '#'\r\n"
    "# after a blank starts a comment. Set the broker at least, then start the service:\r\n"
    "# sc start vexlo-publish. Its messages go to publish.log in this folder.\r\n"
    "# The broker's password, if it needs one, is the first line of publish.password.\r\n"
    "\r\n"
    "#broker = mqtts://broker.example:8883\r\n"
    "#user = car1\r\n"
    "#port = COM3\r\n"
    "#topic = vexlo/car1\r\n"
    "#cafile = C:\\ProgramData\\Vexlo\\ca.pem\r\n"
    "#interval = 1\r\n"
    "#spool = D:\\Vexlo spool\r\n"
    "#home-assistant = false\r\n";

// Writes the commented settings file unless there is one; true when it was made here.
bool MakeConfigFile(const std::string& path, CliOutcome* failure) {
    const HANDLE file = CreateFileW(win32::Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_EXISTS) {
            *failure = SystemFailure(path);
        }
        return false;
    }
    const std::string text = kConfigTemplate;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
        written == text.size();
    if (!ok) {
        *failure = SystemFailure(path);
    }
    CloseHandle(file);
    return ok;
}

// The folder, readable by Users but theirs to change no more; the spool; an empty password file
// that only SYSTEM and Administrators may read, unless there is one.
CliOutcome InstallFiles(const ServicePaths& paths) {
    std::string error;
    for (const std::string& folder : {paths.folder, paths.spool}) {
        if (!CreateDirectoryW(win32::Utf8ToWide(folder).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return SystemFailure(folder);
        }
    }
    if (!MakeServiceFolderAdminOnly(paths.folder, &error)) {
        return CliError{kExitFailure, error};
    }
    HANDLE file = CreateFileW(win32::Utf8ToWide(paths.password).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
        return SystemFailure(paths.password);
    }
    if (!MakeSecretFilePrivate(paths.password, kSystemSid, &error)) {
        return CliError{kExitFailure, error};
    }
    return std::nullopt;
}

// The service, started by hand until the user sets it to start with the PC, restarted after a
// failure. One that is there already gets this program's path and keeps its start type.
CliOutcome InstallService(const std::wstring& program, RunKind kind, std::string* note) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.handle == nullptr) {
        return SystemFailure("the service manager");
    }
    const std::wstring command =
        L"\"" + program + (kind == RunKind::kStandIn ? L"\" service stand-in" : L"\" service run");
    ServiceHandle service(CreateServiceW(
        manager.handle, kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(),
        nullptr, nullptr, nullptr, nullptr, nullptr));  // no account: LocalSystem
    if (service.handle == nullptr) {
        if (GetLastError() != ERROR_SERVICE_EXISTS) {
            return SystemFailure("cannot create the service vexlo-publish");
        }
        service.handle = OpenServiceW(manager.handle, kServiceName, SERVICE_ALL_ACCESS);
        if (service.handle == nullptr ||
            !ChangeServiceConfigW(service.handle, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  SERVICE_NO_CHANGE, command.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, kServiceDisplayName)) {
            return SystemFailure("cannot update the service vexlo-publish");
        }
    }
    std::wstring description = kDescription;
    SERVICE_DESCRIPTIONW describe{description.data()};
    if (!ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &describe)) {
        return SystemFailure("cannot describe the service vexlo-publish");
    }
    SC_ACTION actions[std::size(kRestartDelaysMs)];
    for (std::size_t i = 0; i < std::size(kRestartDelaysMs); ++i) {
        actions[i] = SC_ACTION{SC_ACTION_RESTART, kRestartDelaysMs[i]};
    }
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = kFailureResetSeconds;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    // A stop with an exit status other than 0 is a failure too, not only a crash.
    SERVICE_FAILURE_ACTIONS_FLAG onStatus{TRUE};
    if (!ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ||
        !ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onStatus)) {
        // Windows has both since Vista; a service manager without them (Wine's) runs the
        // service all the same, only without restarts, which the installer says.
        if (GetLastError() == ERROR_INVALID_LEVEL) {
            *note = "this system's service manager keeps no restarts after a failure";
            return std::nullopt;
        }
        return SystemFailure("cannot set the restarts of the service vexlo-publish");
    }
    return std::nullopt;
}

CliOutcome InstallEventSource(const std::wstring& program) {
    HKEY key = nullptr;
    LSTATUS result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        result = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(program.c_str()),
                                static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
        if (result == ERROR_SUCCESS) {
            result = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&types), sizeof types);
        }
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) {
        return CliError{kExitFailure,
                        "cannot register the event source vexlo-publish: " +
                            win32::SystemErrorText(static_cast<unsigned long>(result))};
    }
    return std::nullopt;
}

int Install(const CliContext& context, RunKind kind) {
    int status = kExitOk;
    const std::optional<ServicePaths> paths = PathsOrReport(context, &status);
    if (!paths) {
        return status;
    }
    const std::wstring program = ProgramPath();
    std::string note;
    CliOutcome failure = InstallFiles(*paths);
    bool configMade = false;
    if (!failure) {
        configMade = MakeConfigFile(paths->config, &failure);
    }
    if (!failure) {
        failure = InstallService(program, kind, &note);
    }
    if (!failure) {
        failure = InstallEventSource(program);
    }
    if (failure) {
        return context.Report(*failure);
    }
    if (!note.empty()) {
        context.io.err << "vexlo: " << note << "\n";
    }
    context.io.out << "The service vexlo-publish is installed, started by hand for now. Its "
                      "settings: "
                   << paths->config
                   << (configMade ? " (made with every key commented out: set the broker there, "
                                    "then sc start vexlo-publish)"
                                  : "")
                   << "\n";
    return kExitOk;
}

// Stops the service if it runs, waiting until it has; false when it does not stop in time.
bool StopAndWait(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) {
        return true;
    }
    (void)ControlService(service, SERVICE_CONTROL_STOP, &status);  // the wait tells the outcome
    const auto deadline = std::chrono::steady_clock::now() + kRemoveStopBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Stops and deletes the service and its event source; the files in %ProgramData%\Vexlo stay.
int Remove(const CliContext& context) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.handle == nullptr) {
        return context.Report(SystemFailure("the service manager"));
    }
    ServiceHandle service(
        OpenServiceW(manager.handle, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (service.handle == nullptr && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
        return context.Report(SystemFailure("the service vexlo-publish"));
    }
    const bool installed = service.handle != nullptr;
    if (installed) {
        if (!StopAndWait(service.handle)) {
            context.Note("the service vexlo-publish did not stop in time; it goes when it ends");
        }
        if (!DeleteService(service.handle) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
            return context.Report(SystemFailure("cannot delete the service vexlo-publish"));
        }
    }
    const LSTATUS result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        return context.Report(
            CliError{kExitFailure, "cannot remove the event source vexlo-publish: " +
                                       win32::SystemErrorText(static_cast<unsigned long>(result))});
    }
    if (!installed) {
        return context.Report(
            CliError{kExitFailure, "there is no service vexlo-publish to remove"});
    }
    return kExitOk;
}

}  // namespace

int RunService(const CliContext& context) {
    const std::vector<std::string>& arguments = context.line.arguments;
    const std::string action = arguments.empty() ? std::string() : arguments.front();
    if (arguments.size() == 2 && action == "install" && arguments[1] == "stand-in") {
        return Install(context, RunKind::kStandIn);
    }
    if (arguments.size() != 1) {
        return context.UsageError("give one of: run, stand-in, install [stand-in], remove");
    }
    if (action == "run") return RunAsService(context, RunKind::kPublish);
    if (action == "stand-in") return RunAsService(context, RunKind::kStandIn);
    if (action == "install") return Install(context, RunKind::kPublish);
    if (action == "remove") return Remove(context);
    return context.UsageError("unknown service action '" + action +
                              "' (run, stand-in, install or remove)");
}

}  // namespace vexlo
