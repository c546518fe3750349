// The two files of `vexlo rollout keygen`, made new and never over another: the private key
// readable by its owner only from the moment it exists (on Windows by its owner and
// Administrators), so that no other account can read it even for an instant, and its public
// half readable by all.
#pragma once

#include <string>

namespace vexlo {

enum class KeyFileAccess {
    OwnerOnly,  // the signing key
    Public,     // its public half
};

// Creates path (failing when anything is there already, a link included), writes text and
// flushes it to disk; on a failure after the creation the half-written file is removed.
// False with *error ("PATH: File exists").
bool CreateKeyFile(const std::string& path, const std::string& text, KeyFileAccess access,
                   std::string* error);

}  // namespace vexlo
