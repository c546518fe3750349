#include "FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ExitStatus.h"

namespace vexlo {

namespace {

std::string SystemErrorText(const std::string& path, int error)
{
    return path + ": " + std::strerror(error);
}

}  // namespace

// Replaces the file only once the whole text is written, so that a failure leaves the old one.
// The new file is made beside it (same file system, so the rename is atomic), with the
// permissions the umask gives any new file.
CliOutcome WriteFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return CliError{kExitFailure, SystemErrorText(path, errno)};
    }
    std::size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        return CliError{kExitFailure, SystemErrorText(path, error)};
    }
    return std::nullopt;
}

}  // namespace vexlo
