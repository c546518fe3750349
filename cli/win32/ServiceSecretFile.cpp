#include "ServiceSecretFile.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "WideText.h"

namespace vexlo {

namespace {

// Rights that let an account read the file, or give itself the right to.
constexpr ACCESS_MASK kReadingRights =
    FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED | WRITE_DAC | WRITE_OWNER;

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return std::string();
    }
    std::unique_ptr<void, LocalFreer> owned(text);
    return win32::WideToUtf8(text);
}

// "BUILTIN\Users (S-1-5-32-545)", or the SID alone when it names no account here.
std::string AccountText(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    const std::string sidText = SidText(sid);
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        return sidText;
    }
    std::wstring account = domainSize > 0 && domain[0] != L'\0'
                               ? std::wstring(domain) + L"\\" + name
                               : std::wstring(name);
    return win32::WideToUtf8(account) + " (" + sidText + ")";
}

bool AllowedReader(const std::string& sid, const std::string& serviceSid) {
    return sid == kSystemSid || sid == kAdministratorsSid ||
           (!serviceSid.empty() && sid == serviceSid);
}

}  // namespace

std::string ProcessAccountSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::string();
    }
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // asks for the size only
    std::string sid;
    if (size > 0) {
        std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
        if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
            sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid);
        }
    }
    CloseHandle(token);
    return sid;
}

std::string SecretFileRemedy(const std::string& path, const std::string& serviceSid) {
    std::string command = "icacls \"" + path + "\" /setowner *" + kAdministratorsSid +
                          " && icacls \"" + path + "\" /inheritance:r /grant:r *" + kSystemSid +
                          ":F *" + kAdministratorsSid + ":F";
    if (!serviceSid.empty() && !AllowedReader(serviceSid, std::string())) {
        command += " *" + serviceSid + ":R";
    }
    return command;
}

std::optional<std::string> CheckSecretFile(const std::string& path, const std::string& serviceSid) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result =
        GetNamedSecurityInfoW(win32::Utf8ToWide(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        return path + ": cannot read who may read it: " + win32::SystemErrorText(result);
    }
    std::unique_ptr<void, LocalFreer> owned(descriptor);
    return CheckSecretDescriptor(path, descriptor, serviceSid);
}

std::optional<std::string> CheckSecretDescriptor(const std::string& path, const void* descriptor,
                                                 const std::string& serviceSid) {
    auto* security = const_cast<void*>(descriptor);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(security, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted)) {
        return path + ": cannot read who may read it: " + win32::SystemErrorText(GetLastError());
    }
    if (!present) {
        dacl = nullptr;  // no list at all: as open as a null one
    }
    const std::string remedy =
        "\nLet only SYSTEM and Administrators read it, from an "
        "administrator's command prompt:\n  " +
        SecretFileRemedy(path, serviceSid);
    // The owner may always change the access list, and so read the file.
    if (owner != nullptr && !AllowedReader(SidText(owner), serviceSid)) {
        return path + ": it belongs to " + AccountText(owner) +
               ", who may let anyone read the password in it; it is not used." + remedy;
    }
    if (dacl == nullptr) {
        return path +
               ": it has no access list, so anyone may read the password in it; it is "
               "not used." +
               remedy;
    }
    std::string others;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries only for what is made inside (a folder's) do not apply to the file itself.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        // Denying entries are not weighed against allowing ones: a file that needs them to be
        // private is refused too, which errs on the safe side.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
            header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kReadingRights) == 0) {
            continue;
        }
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (AllowedReader(SidText(sid), serviceSid)) {
            continue;
        }
        others += (others.empty() ? "" : ", ") + AccountText(sid);
    }
    if (others.empty()) {
        return std::nullopt;
    }
    return path + ": others may read the password in it (" + others + "); it is not used." + remedy;
}

namespace {

struct AccessEntry {
    std::string sid;
    DWORD rights;
};

// Sets the object's owner to Administrators (the owner may always change the list, so it must
// not be whoever happened to make it) and its access list to the entries alone, protected from
// what the folder above would pass down; inherit: passed down to what is made inside too.
bool SetProtectedAccess(const std::string& path, const std::vector<AccessEntry>& allowed,
                        DWORD inherit, std::string* error) {
    std::vector<std::unique_ptr<void, LocalFreer>> owned;
    std::vector<EXPLICIT_ACCESSW> entries;
    for (const AccessEntry& wanted : allowed) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(win32::Utf8ToWide(wanted.sid).c_str(), &sid)) {
            *error = wanted.sid + ": " + win32::SystemErrorText(GetLastError());
            return false;
        }
        owned.emplace_back(sid);
        EXPLICIT_ACCESSW entry{};
        entry.grfAccessPermissions = wanted.rights;
        entry.grfAccessMode = SET_ACCESS;
        entry.grfInheritance = inherit;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
        entries.push_back(entry);
    }
    PACL acl = nullptr;
    DWORD result =
        SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
    if (result != ERROR_SUCCESS) {
        *error = path + ": " + win32::SystemErrorText(result);
        return false;
    }
    std::unique_ptr<void, LocalFreer> ownedAcl(acl);
    PSID administrators = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-32-544", &administrators)) {
        *error = path + ": " + win32::SystemErrorText(GetLastError());
        return false;
    }
    std::unique_ptr<void, LocalFreer> ownedAdministrators(administrators);
    std::wstring widePath = win32::Utf8ToWide(path);
    result = SetNamedSecurityInfoW(widePath.data(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION,
                                   administrators, nullptr, acl, nullptr);
    if (result != ERROR_SUCCESS) {
        *error = path + ": cannot set who may use it: " + win32::SystemErrorText(result);
        return false;
    }
    return true;
}

}  // namespace

bool MakeSecretFilePrivate(const std::string& path, const std::string& serviceSid,
                           std::string* error) {
    std::vector<AccessEntry> allowed = {{kSystemSid, FILE_ALL_ACCESS},
                                        {kAdministratorsSid, FILE_ALL_ACCESS}};
    if (!serviceSid.empty() && !AllowedReader(serviceSid, std::string())) {
        allowed.push_back({serviceSid, FILE_GENERIC_READ});  // it only reads
    }
    return SetProtectedAccess(path, allowed, NO_INHERITANCE, error);
}

bool MakeServiceFolderAdminOnly(const std::string& path, std::string* error) {
    return SetProtectedAccess(path,
                              {{kSystemSid, FILE_ALL_ACCESS},
                               {kAdministratorsSid, FILE_ALL_ACCESS},
                               {kUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}},
                              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, error);
}

}  // namespace vexlo
