#include "SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "SystemText.h"

namespace vexlo {

namespace {

// The kernel's own limit on symbolic links in one lookup (MAXSYMLINKS).
constexpr int kMaxSymlinkHops = 40;
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;

bool Fail(std::string* error, const std::string& step, int code) {
    if (error) *error = step + ": " + posix::SystemErrorText(code) + ".";
    return false;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with every symbolic link on its last component followed; the links of the folders
// above it the kernel follows by itself. A dangling link gives the path it points to, which is
// then created.
bool FollowLinks(std::string path, std::string* target, std::string* error) {
    for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) break;  // nothing there yet: the path itself is the target
            return Fail(error, "Cannot examine " + path, errno);
        }
        if (!S_ISLNK(info.st_mode)) break;
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(path.c_str(), link.data(), link.size());
        if (length < 0) return Fail(error, "Cannot read the link " + path, errno);
        link.resize(static_cast<size_t>(length));
        path = (!link.empty() && link.front() == '/') ? link : FolderOf(path) + "/" + link;
        if (hop == kMaxSymlinkHops) return Fail(error, "Cannot follow " + path, ELOOP);
    }
    *target = path;
    return true;
}

// The process's umask without changing it: umask() can only be read by setting it, and another
// thread creating a file in between would get the wrong mode, so /proc is asked first.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// Writes everything, a piece at a time as the file takes it; errno tells why it stopped.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;  // a file that takes nothing would otherwise keep us here for ever
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteInPlace(const std::string& target, const struct stat& info, const std::string& data,
                  std::string* error) {
    // Without O_NONBLOCK, opening a FIFO that nobody reads would wait for a reader for ever.
    const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(info.st_mode)) {
            if (error) *error = "Cannot open " + target + ": no program is reading from this pipe.";
            return false;
        }
        return Fail(error, "Cannot open " + target, errno);
    }
    // Opened: now let writes wait for a slow reader or device as they normally do.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!WriteAll(fd, data)) {
        const int code = errno;
        close(fd);
        return Fail(error, "Writing failed", code);
    }
    // Pipes and most devices cannot be flushed to a disk (EINVAL, ENOTSUP): nothing is lost.
    if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
        const int code = errno;
        close(fd);
        return Fail(error, "Flushing failed", code);
    }
    if (close(fd) != 0 && errno != EINTR) {
        return Fail(error, "Closing failed", errno);
    }
    return true;
}

bool ReplaceFile(const std::string& target, const struct stat* existing, const std::string& data,
                 std::string* error) {
    const std::string folder = FolderOf(target);
    std::string temporary = folder + "/." + NameOf(target) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return Fail(error, "Cannot create a temporary file in " + folder, errno);
    }
    const auto abandon = [&](const std::string& step, int code) {
        close(fd);
        unlink(temporary.c_str());
        return Fail(error, step, code);
    };
    if (!WriteAll(fd, data)) return abandon("Writing failed", errno);
    if (fsync(fd) != 0) return abandon("Flushing to the disk failed", errno);
    const mode_t mode = existing ? (existing->st_mode & kPermissionBits) : (kNewFileMode & ~CurrentUmask());
    if (fchmod(fd, mode) != 0) return abandon("Cannot set the file's permissions", errno);
    if (existing && (existing->st_uid != geteuid() || existing->st_gid != getegid())) {
        // Only the superuser may give a file away, and a user may pick only a group of their
        // own: where that fails the new file is the user's, as a copy made by hand would be.
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            (void)fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
        }
    }
    // Some file systems (NFS, FUSE) report a failed write only when the file is closed; the
    // descriptor is gone whatever close returns, so it is not closed twice.
    if (close(fd) != 0 && errno != EINTR) {
        const int code = errno;
        unlink(temporary.c_str());
        return Fail(error, "Closing failed", code);
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        unlink(temporary.c_str());
        return Fail(error, "Cannot replace " + target, code);
    }
    // The rename is in place; flushing the folder only makes it survive a power cut sooner, so a
    // folder that cannot be opened or flushed is no failure of the save.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace

bool WriteFileSafely(const std::string& path, const std::string& data, std::string* error) {
    if (path.empty()) {
        if (error) *error = "No file name was given.";
        return false;
    }
    std::string target;
    if (!FollowLinks(path, &target, error)) {
        return false;
    }
    struct stat info {};
    if (stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) return Fail(error, "Cannot examine " + target, errno);
        return ReplaceFile(target, nullptr, data, error);
    }
    if (S_ISDIR(info.st_mode)) {
        return Fail(error, "Cannot write " + target, EISDIR);
    }
    if (S_ISREG(info.st_mode)) {
        return ReplaceFile(target, &info, data, error);
    }
    return WriteInPlace(target, info, data, error);
}

}  // namespace vexlo
