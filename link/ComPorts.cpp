#include "ComPorts.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "posix/SysfsTty.h"

namespace vexlo {
namespace {

constexpr const char* kDefaultSysfsRoot = "/sys/class/tty";

struct Numbering {
    std::mutex mutex;
    std::map<int, std::string> mapped;  // COM number -> device path
    std::string sysfsRoot = kDefaultSysfsRoot;
};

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
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

void MapComPort(int number, const std::string& devicePath) {
    if (number < 1) {
        return;
    }
    Numbering& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (devicePath.empty()) {
        state.mapped.erase(number);
    } else {
        state.mapped[number] = devicePath;
    }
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
    for (posix::SerialNode& node : posix::ListSerialNodes(root)) {
        const bool alreadyMapped = std::any_of(mapped.begin(), mapped.end(), [&](const auto& entry) {
            return SameDevice(entry.second, node.devicePath);
        });
        if (alreadyMapped) {
            continue;
        }
        while (mapped.count(next) != 0) {
            ++next;
        }
        ports.push_back(ComPortInfo{next, std::move(node.devicePath), std::move(node.description)});
        ++next;
    }
    std::sort(ports.begin(), ports.end(), [](const ComPortInfo& a, const ComPortInfo& b) { return a.number < b.number; });
    return ports;
}

std::string ComPortDevice(int number) {
    if (number < 1) {
        return {};
    }
    {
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
    return {};
}

}  // namespace vexlo
