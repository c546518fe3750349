#include "RolloutKeyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexlo {

namespace {

// The mode is given at creation, so the private key is never readable by others, not even
// between the open and a chmod; the umask can only narrow it.
constexpr mode_t kOwnerOnlyMode = 0600;
constexpr mode_t kPublicMode = 0644;

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool CreateKeyFile(const std::string& path, const std::string& text, KeyFileAccess access,
                   std::string* error) {
    // O_EXCL fails on any name that exists, a dangling symbolic link included, so the key
    // cannot be steered into a file another account prepared.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        access == KeyFileAccess::OwnerOnly ? kOwnerOnlyMode : kPublicMode);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, text) && fsync(fd) == 0;
    const int writeErrno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        *error = path + ": " + std::strerror(written ? errno : writeErrno);
        unlink(path.c_str());  // ours: made above with O_EXCL
        return false;
    }
    return true;
}

}  // namespace vexlo
