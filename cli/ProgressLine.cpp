/*
 * Redraws one terminal line in place: Update erases it and writes the label with its counts, and
 * Clear, which the destructor also calls, takes it away.
 */
#include "ProgressLine.h"

namespace vexlo {

namespace {

// Carriage return, then erase to the end of the line.
constexpr const char* kEraseLine = "\r\033[K";

}  // namespace

ProgressLine::ProgressLine(std::ostream& err, bool enabled, std::string label)
    : m_err(err),
      m_enabled(enabled),
      m_label(std::move(label)),
      m_start(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
    Clear();
}

void ProgressLine::Update(int done, int total) {
    if (!m_enabled || std::chrono::steady_clock::now() - m_start < kShowAfter) {
        return;
    }
    m_err << kEraseLine << m_label;
    if (total > 0) {
        m_err << ' ' << done << '/' << total;
    }
    m_err << " ..." << std::flush;
    m_shown = true;
}

void ProgressLine::Clear() {
    // Without this check, a line never drawn (disabled, or still within kShowAfter) would send its
    // escape sequence to the stream.
    if (m_shown) {
        m_err << kEraseLine << std::flush;
        m_shown = false;
    }
}

}  // namespace vexlo
