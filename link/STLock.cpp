#include "STLock.h"

#include <system_error>

namespace vexlo {

bool STLock::Lock() {
    try {
        m_section.lock();
        return true;
    } catch (const std::system_error&) {
        // The mutex refuses beyond its nesting limit or on a system fault; callers treat
        // a refused lock as "not done" rather than ending the program.
        return false;
    }
}

void STLock::Unlock() {
    m_section.unlock();
}

}  // namespace vexlo
