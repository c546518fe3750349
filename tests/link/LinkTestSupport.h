// Shared pieces of the link suites: a temporary folder, a connection on a simulated controller,
// and (ScriptedPort.h) waiting with a bound, a numbering with no real port and a scripted port
// for the worker's receive path.
#pragma once

#include <filesystem>
#include <string>

#include "ComPorts.h"
#include "ScriptedPort.h"
#include "SimLine.h"

namespace vexlo::test {

// A folder that is gone with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vexlo-link-XXXXXX").string();
        m_path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A simulated controller without line timing, so that only the worker's own pauses and
// time-outs take time.
inline SimLine::Options QuickLine() {
    SimLine::Options options;
    options.lineTiming = false;
    return options;
}

}  // namespace vexlo::test
