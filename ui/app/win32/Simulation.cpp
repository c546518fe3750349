/*
 * Holds a simulated controller device inside the program and maps the COM number to it; Start
 * returns true here and leaves its error argument unused.
 */
#include "Simulation.h"

#include "ComPorts.h"

namespace vexlo {

Simulation::~Simulation() {
    if (m_device) MapComPort(kSimulatedComPort, std::string());
}

bool Simulation::IsRunning() const {
    return m_device != nullptr;
}

bool Simulation::Start(bool lineTiming, std::string*) {
    SimDevice::Options options;
    options.lineTiming = lineTiming;
    m_device = SimDevice::Create(options);
    MapSimDevice(kSimulatedComPort, "simulated controller", m_device);
    return true;
}

}  // namespace vexlo
