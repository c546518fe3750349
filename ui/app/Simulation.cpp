/*
 * Runs a simulated controller on a pseudo-terminal and keeps a COM number mapped to it until this
 * object is destroyed.
 */
#include "Simulation.h"

#include "ComPorts.h"

namespace vexlo {

Simulation::~Simulation() {
    if (m_line) {
        MapComPort(kSimulatedComPort, std::string());
        m_line->Stop();
    }
}

bool Simulation::IsRunning() const {
    return m_line != nullptr;
}

bool Simulation::Start(bool lineTiming, std::string* error) {
    SimLine::Options options;
    options.lineTiming = lineTiming;
    auto line = std::make_unique<SimLine>(options);
    if (!line->Start()) {
        if (error) {
            *error = "could not start the simulated controller (no pseudo-terminal available)";
        }
        return false;
    }
    // Mapped only after the line has started, so a failed Start changes neither the mapping nor
    // m_line.
    MapComPort(kSimulatedComPort, line->DevicePath());
    m_line = std::move(line);
    return true;
}

}  // namespace vexlo
