// A one-line progress report on stderr for work that takes a while, shown only on a terminal
// and only once the work has taken more than a second.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace vexlo {

class ProgressLine {
public:
    static constexpr std::chrono::milliseconds kShowAfter{1000};

    // enabled: stderr is a terminal and --quiet was not given.
    ProgressLine(std::ostream& err, bool enabled, std::string label);
    ~ProgressLine();  // clears the line

    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // "label done/total"; total 0 shows the label alone.
    void Update(int done, int total);
    // The label of the next Update (a label that tells how far the work is).
    void SetLabel(std::string label) { m_label = std::move(label); }
    // Whether the line is on the terminal now (it shows after kShowAfter only).
    bool Shown() const { return m_shown; }
    // Removes the line so that a message can follow on a clean line.
    void Clear();

private:
    std::ostream& m_err;
    bool m_enabled;
    std::string m_label;
    std::chrono::steady_clock::time_point m_start;
    bool m_shown = false;
};

}  // namespace vexlo
