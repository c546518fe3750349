// The simulated controller that --simulate serves: a SimLine on a pseudo-terminal, mapped to
// COM1 so that the window's "Auto" finds it first.
#pragma once

#include <memory>
#include <string>

#include "SimLine.h"

namespace vexlo {

// The COM number the simulated controller takes.
constexpr int kSimulatedComPort = 1;

class Simulation {
public:
    Simulation() = default;
    ~Simulation();  // removes the mapping, then stops the line

    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Starts the line (with the 2400-baud timing of a real controller unless told otherwise)
    // and maps it to COM1. False when the pseudo-terminal could not be made; error says why.
    bool Start(bool lineTiming, std::string* error);
    bool IsRunning() const { return m_line != nullptr; }
    SimLine* Line() const { return m_line.get(); }

private:
    std::unique_ptr<SimLine> m_line;
};

}  // namespace vexlo
