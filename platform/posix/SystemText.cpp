/*
 * Turns errno values and a device node's group and mode into answers for the user; each call asks
 * the system afresh.
 */
#include "SystemText.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <vector>

namespace vexlo::posix {

std::string SystemErrorText(int error) {
    char buffer[256] = {};
    // The GNU form: returns the text, which may or may not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string DeviceGroupName(const std::string& devicePath) {
    struct stat info {};
    if (stat(devicePath.c_str(), &info) != 0) {
        return {};
    }
    // sysconf gives -1 when it has no fixed limit, hence the fallback size.
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    group entry{};
    group* found = nullptr;
    // A group without an entry is no error: the call returns 0 and leaves found null.
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        // The name lies in buffer, so it is copied into the result before buffer goes.
        return found->gr_name;
    }
    return std::to_string(info.st_gid);
}

bool DeviceGroupMayReadWrite(const std::string& devicePath) {
    struct stat info {};
    if (stat(devicePath.c_str(), &info) != 0) {
        return false;
    }
    return (info.st_mode & S_IRGRP) != 0 && (info.st_mode & S_IWGRP) != 0;
}

}  // namespace vexlo::posix
