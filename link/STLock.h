// STLock: a recursive lock whose failures come back as a result instead of an exception.
#pragma once

#include <mutex>

namespace vexlo {

class STLock {
public:
    STLock() = default;
    virtual ~STLock() = default;

    STLock(const STLock&) = delete;
    STLock& operator=(const STLock&) = delete;

    // True when the lock is held (again, if this thread already held it). False when the
    // platform refused, e.g. at its nesting limit; the lock is then not held.
    bool Lock();
    // Releases one level of the lock.
    void Unlock();

private:
    // Recursive because list callers take the list's lock and then call Append or Remove,
    // which take it again.
    std::recursive_mutex m_section;
};

}  // namespace vexlo
