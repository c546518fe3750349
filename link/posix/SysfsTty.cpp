#include "SysfsTty.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace vexlo::posix {
namespace {

namespace fs = std::filesystem;

// How far up from a tty's device the USB device that names maker and product may sit:
// ttyUSB -> interface -> device, ttyACM's interface -> device.
constexpr int kUsbParentLevels = 4;

enum Group { kLegacyUart = 0, kUsbSerial = 1, kUsbModem = 2, kOtherSerial = 3 };

struct Candidate {
    int group;
    std::string prefix;  // the name without its trailing digits
    long number;         // the trailing digits; -1 when there are none
    SerialNode node;
};

bool ReadLine(const fs::path& file, std::string& line) {
    std::ifstream in(file);
    if (!in || !std::getline(in, line)) {
        return false;
    }
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return true;
}

void SplitName(const std::string& name, std::string& prefix, long& number) {
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) {
        --digits;
    }
    prefix = name.substr(0, digits);
    number = -1;
    if (digits < name.size() && name.size() - digits < 10) {
        number = std::strtol(name.c_str() + digits, nullptr, 10);
    }
}

int GroupOf(const std::string& prefix) {
    if (prefix == "ttyS") return kLegacyUart;
    if (prefix == "ttyUSB") return kUsbSerial;
    if (prefix == "ttyACM") return kUsbModem;
    return kOtherSerial;
}

// The 8250 driver makes a node for every port it might have; those without a UART report
// type 0 (unknown). Trees without the attribute count a node that has a bound driver.
bool HasUart(const fs::path& tty) {
    std::string type;
    if (ReadLine(tty / "type", type)) {
        char* end = nullptr;
        const long value = std::strtol(type.c_str(), &end, 10);
        return end != type.c_str() && *end == '\0' && value != 0;
    }
    std::error_code ec;
    return fs::exists(tty / "device" / "driver", ec);
}

std::string UsbDescription(const fs::path& tty) {
    std::error_code ec;
    fs::path dir = fs::canonical(tty / "device", ec);
    if (ec) {
        return {};
    }
    for (int level = 0; level < kUsbParentLevels && dir.has_relative_path();
         ++level, dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", ec)) {
            continue;
        }
        std::string text;
        for (const char* attribute : {"manufacturer", "product"}) {
            std::string value;
            if (ReadLine(dir / attribute, value) && !value.empty()) {
                text += (text.empty() ? "" : " ") + value;
            }
        }
        std::string serial;
        if (ReadLine(dir / "serial", serial) && !serial.empty()) {
            text += (text.empty() ? "" : " ") + ("(" + serial + ")");
        }
        return text;
    }
    return {};
}

}  // namespace

std::vector<SerialNode> ListSerialNodes(const std::string& root) {
    std::vector<Candidate> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path tty = it->path();
        const std::string name = tty.filename().string();
        // A tty without a device behind it is virtual: consoles, ptmx, pseudo-terminals.
        std::error_code probe;
        if (!fs::exists(tty / "device", probe)) {
            continue;
        }
        Candidate candidate;
        SplitName(name, candidate.prefix, candidate.number);
        candidate.group = GroupOf(candidate.prefix);
        if (candidate.group == kLegacyUart && !HasUart(tty)) {
            continue;
        }
        candidate.node = SerialNode{name, "/dev/" + name, UsbDescription(tty)};
        found.push_back(std::move(candidate));
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.group, a.prefix, a.number, a.node.name) <
               std::tie(b.group, b.prefix, b.number, b.node.name);
    });
    std::vector<SerialNode> nodes;
    nodes.reserve(found.size());
    for (Candidate& candidate : found) {
        nodes.push_back(std::move(candidate.node));
    }
    return nodes;
}

}  // namespace vexlo::posix
