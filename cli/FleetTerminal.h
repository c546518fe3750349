// The terminal of fleet --watch: keys read one at a time without echo, the table drawn on
// the alternate screen with the cursor hidden, and the terminal given back as it was, however
// the command ends (a hang-up, SIGHUP, included: it is caught while the terminal is open).
#pragma once

#include <chrono>
#include <string>

namespace vexlo {

class FleetTerminal {
public:
    struct Size {
        int columns = 80;
        int rows = 24;
    };

    FleetTerminal() = default;
    ~FleetTerminal();  // restores the terminal when Open succeeded
    FleetTerminal(const FleetTerminal&) = delete;
    FleetTerminal& operator=(const FleetTerminal&) = delete;

    // Takes the terminal on standard input and output; false with *error when either is none.
    bool Open(std::string* error);
    Size CurrentSize() const;
    // A key typed within the wait, or 0. Ctrl-C still interrupts (the command's guard sees it).
    char ReadKey(std::chrono::milliseconds wait);
    // Writes the lines from the top left, each one cleared to its end, and clears the rest.
    void Draw(const std::string& screen);
    // Whether SIGHUP came since Open: the watch ends as for q.
    bool HungUp() const;

private:
    void Restore();

    bool m_open = false;
    void* m_saved = nullptr;     // the terminal's settings before Open
    void* m_savedHup = nullptr;  // SIGHUP's action before Open
};

}  // namespace vexlo
