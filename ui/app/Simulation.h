// The simulated controller that --simulate serves, mapped to COM1 so that the window's "Auto"
// finds it first: on Linux a SimLine on a pseudo-terminal (Simulation.cpp), on Windows, which
// has no pseudo-terminals, the controller inside the program behind the port seam
// (win32/Simulation.cpp).
#pragma once

#include <memory>
#include <string>

#ifdef _WIN32
#include "SimPort.h"
#else
#include "SimLine.h"
#endif

namespace vexlo {

// The COM number the simulated controller takes.
constexpr int kSimulatedComPort = 1;

class Simulation {
public:
    Simulation() = default;
    ~Simulation();  // removes the mapping, then stops the controller

    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Starts the controller (with the 2400-baud timing of a real one unless told otherwise)
    // and maps it to COM1. False when it could not be started; error says why.
    bool Start(bool lineTiming, std::string* error);
    bool IsRunning() const;

#ifdef _WIN32
    SimDevice* Device() const {
        return m_device.get();
    }

private:
    std::shared_ptr<SimDevice> m_device;
#else
    SimLine* Line() const {
        return m_line.get();
    }

private:
    std::unique_ptr<SimLine> m_line;
#endif
};

}  // namespace vexlo
