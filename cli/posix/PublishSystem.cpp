/*
 * Asks the POSIX system for the host's name, a spool folder from the environment, the making of
 * folders, and checks on a file and a broker's name. The functions share no state and don't call
 * each other. The two that return text fall back to a fixed value; the others hand the reason for
 * a failure to the caller.
 */
#include "PublishSystem.h"

#include <netdb.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexlo {

std::string HostName() {
    char name[256] = {};
    // One byte of the zeroed buffer is held back, so a name cut to fit still ends in a null.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

std::string DefaultSpoolDir() {
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state != '\0') {
        // systemd separates several directories with colons; the first one is used.
        const std::string first(state, std::strcspn(state, ":"));
        return first + "/spool";
    }
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/vexlo/spool";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/state/vexlo/spool";
}

bool MakeFolders(const std::string& path, std::string* error) {
    // Parents come first: "/a/b" makes "/a", then "/a/b" when no slash is left. Starting at 1
    // skips the root's slash.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool Readable(const std::string& path, std::string* reason) {
    struct stat status {};
    if (access(path.c_str(), R_OK) != 0 || stat(path.c_str(), &status) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *reason = "is a folder, not a file";
        return false;
    }
    return true;
}

CliOutcome CheckBrokerHost(const BrokerAddress& broker) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(broker.host.c_str(), nullptr, &hints, &found);
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    // Other errors, such as the temporary EAI_AGAIN, pass as no error.
    if (rc == EAI_NONAME || rc == EAI_FAIL
#ifdef EAI_NODATA
        || rc == EAI_NODATA
#endif
    ) {
        return CliError{kExitBrokerHost,
                        "unknown broker host '" + broker.host + "' (" + gai_strerror(rc) + ")"};
    }
    return std::nullopt;
}

}  // namespace vexlo
