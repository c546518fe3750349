// The password file of the publish service, held to the rule an ssh client holds a private key
// to: a file that others may read is refused, with the command that makes it private. Only
// SYSTEM, Administrators and the account the service runs as may read it (or change its access
// list, which is as good as reading it).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexlo {

// The well-known accounts as SID strings.
inline constexpr const char* kSystemSid = "S-1-5-18";
inline constexpr const char* kAdministratorsSid = "S-1-5-32-544";
inline constexpr const char* kUsersSid = "S-1-5-32-545";

// The SID of the account this process runs as ("S-1-5-18" for a service as LocalSystem);
// empty when the system does not tell.
std::string ProcessAccountSid();

// Nothing when only SYSTEM, Administrators and serviceSid may read the file; otherwise the
// refusal: who else may read it, and the icacls command line that fixes it.
std::optional<std::string> CheckSecretFile(const std::string& path, const std::string& serviceSid);

// Makes the file Administrators' and its access list full control for SYSTEM and
// Administrators, reading for serviceSid (if it is another account), and nothing else, inheriting
// nothing; false with *error.
bool MakeSecretFilePrivate(const std::string& path, const std::string& serviceSid,
                           std::string* error);

// The service's folder: SYSTEM and Administrators may change what is in it, Users may only read
// (its settings tell a service that runs as LocalSystem what to open), passed down to what is
// made inside.
bool MakeServiceFolderAdminOnly(const std::string& path, std::string* error);

// The same judgement on a security descriptor (a PSECURITY_DESCRIPTOR with its owner and access
// list) of the file at path.
std::optional<std::string> CheckSecretDescriptor(const std::string& path, const void* descriptor,
                                                 const std::string& serviceSid);

// The command line that does the same from an administrator's prompt.
std::string SecretFileRemedy(const std::string& path, const std::string& serviceSid);

}  // namespace vexlo
