/*
 * Keeps one process-wide table of COM number mappings and merges it with the ports the system
 * reports. A mapping takes precedence over an enumerated port of the same number or device.
 * Listings work on a copy of the table, so the mutex is not held while the system is asked. A
 * number mapped to an own device gives that device's name as its path, which OpenMappedIo turns
 * into a fresh device.
 */
#include "ComPorts.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "SystemSerial.h"

namespace vexlo {
namespace {

constexpr const char* kDefaultSysfsRoot = "/sys/class/tty";

using IoMaker = std::function<std::unique_ptr<PortIo>()>;

// One mutex guards all the fields, because a mapping change can touch both maps and readers must
// not see them disagree.
struct Numbering {
    std::mutex mutex;
    std::map<int, std::string> mapped;  // COM number -> device path (or the name of an own device)
    std::map<std::string, IoMaker> ownDevices;  // name -> maker, for the numbers MapComPortIo maps
    std::string sysfsRoot = kDefaultSysfsRoot;
};

// Built on the first call, which the language makes thread-safe, so mappings may be set at any
// point of start-up.
Numbering& State() {
    static Numbering state;
    return state;
}

// A mapped path may be a link to a node that enumeration also finds; that node keeps only its
// mapped number.
bool SameDevice(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    // The error code overload keeps a path that cannot be examined, such as an own device's name,
    // from throwing; it counts as a different device.
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The caller holds the mutex.
void Unmap(Numbering& state, int number) {
    const auto found = state.mapped.find(number);
    if (found != state.mapped.end()) {
        // The maker goes first: its key is read through the entry that the next line destroys.
        state.ownDevices.erase(found->second);
        state.mapped.erase(found);
    }
}

}  // namespace

void MapComPort(int number, const std::string& devicePath) {
    if (number < 1) {
        return;
    }
    Numbering& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    // Dropping the old entry first also drops its maker, and is all that an empty path needs.
    Unmap(state, number);
    if (!devicePath.empty()) {
        state.mapped[number] = devicePath;
    }
}

void MapComPortIo(int number, const std::string& name, IoMaker open) {
    if (number < 1 || name.empty() || !open) {
        return;
    }
    Numbering& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    Unmap(state, number);
    state.mapped[number] = name;
    state.ownDevices[name] = std::move(open);
}

std::unique_ptr<PortIo> OpenMappedIo(const std::string& name) {
    IoMaker open;
    {
        Numbering& state = State();
        std::lock_guard<std::mutex> guard(state.mutex);
        const auto found = state.ownDevices.find(name);
        if (found == state.ownDevices.end()) {
            return nullptr;
        }
        // Copied so that the maker runs after the lock is released; a slow one, or one that calls
        // back into the numbering, then cannot block on the mutex.
        open = found->second;
    }
    return open();
}

void SetComPortSysfsRoot(const std::string& root) {
    Numbering& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.sysfsRoot = root.empty() ? kDefaultSysfsRoot : root;
}

std::vector<ComPortInfo> ListComPorts() {
    std::map<int, std::string> mapped;
    std::string root;
    {
        Numbering& state = State();
        std::lock_guard<std::mutex> guard(state.mutex);
        mapped = state.mapped;
        root = state.sysfsRoot;
    }
    std::vector<ComPortInfo> ports;
    for (const auto& [number, path] : mapped) {
        ports.push_back(ComPortInfo{number, path, {}});
    }
    int next = 1;
    for (SystemPort& port : ListSystemPorts(root)) {
        const bool alreadyMapped = std::any_of(
            mapped.begin(), mapped.end(),
            [&](const auto& entry) { return SameDevice(entry.second, port.devicePath); });
        if (alreadyMapped) {
            continue;
        }
        if (port.number > 0) {
            // The system's own number; a mapping of that number hides the port.
            if (mapped.count(port.number) == 0) {
                ports.push_back(ComPortInfo{port.number, std::move(port.devicePath),
                                            std::move(port.description)});
            }
            continue;
        }
        // Ports without a system number take the lowest numbers no mapping uses, in enumeration
        // order. With COM2 mapped, two such ports become COM1 and COM3.
        while (mapped.count(next) != 0) {
            ++next;
        }
        ports.push_back(ComPortInfo{next, std::move(port.devicePath), std::move(port.description)});
        ++next;
    }
    std::sort(ports.begin(), ports.end(),
              [](const ComPortInfo& a, const ComPortInfo& b) { return a.number < b.number; });
    return ports;
}

std::vector<ComPortInfo> ScanCandidates(int highestPort) {
    std::vector<ComPortInfo> ports;
    for (ComPortInfo& port : ListComPorts()) {
        if (port.number >= 1 && port.number <= highestPort) {
            ports.push_back(std::move(port));
        }
    }
    // Kept apart so that the search below looks only at listed ports. With 1 and 3 listed and
    // highestPort 4, the system is asked about 2 and 4.
    std::vector<ComPortInfo> unlisted;
    for (int number = 1; number <= highestPort; ++number) {
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const ComPortInfo& p) { return p.number == number; });
        if (listed) {
            continue;
        }
        std::string device = SystemComDevice(number);
        if (!device.empty()) {
            unlisted.push_back(ComPortInfo{number, std::move(device), {}});
        }
    }
    ports.insert(ports.end(), unlisted.begin(), unlisted.end());
    std::sort(ports.begin(), ports.end(),
              [](const ComPortInfo& a, const ComPortInfo& b) { return a.number < b.number; });
    return ports;
}

std::string ComPortDevice(int number) {
    if (number < 1) {
        return {};
    }
    {
        // The block ends the lock before ListComPorts, which takes the same non-recursive mutex
        // and would deadlock.
        Numbering& state = State();
        std::lock_guard<std::mutex> guard(state.mutex);
        const auto found = state.mapped.find(number);
        if (found != state.mapped.end()) {
            return found->second;
        }
    }
    for (const ComPortInfo& port : ListComPorts()) {
        if (port.number == number) {
            return port.devicePath;
        }
    }
    return SystemComDevice(number);
}

std::string ComPortIdentity(int number) {
    const std::string path = ComPortDevice(number);
    return path.empty() ? std::string() : SystemDeviceIdentity(path);
}

std::string DevicePathIdentity(const std::string& path) {
    return path.empty() ? std::string() : SystemDeviceIdentity(path);
}

}  // namespace vexlo
