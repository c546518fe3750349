// PseudoTerminal: the master side of a pseudo-terminal whose slave is a raw 2400-baud 8N1 line,
// and the optional symbolic link that names the slave.
#pragma once

#include <string>

namespace vexlo {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();  // closes
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Makes the pair, sets the slave raw before anyone can open it, makes the master non-blocking
    // and, when linkPath is not empty, points a symbolic link there at the slave. A link path that
    // exists and is not a symbolic link is refused rather than replaced.
    bool Open(const std::string& linkPath, std::string& error);
    // Closes the master, so a program on the slave side sees a hang-up, and removes the link when
    // it still points at this slave.
    void Close();

    bool IsOpen() const { return m_master >= 0; }
    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    std::string m_slavePath;
    std::string m_linkPath;  // empty when no link was made
};

}  // namespace vexlo
