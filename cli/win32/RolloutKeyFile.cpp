#include "RolloutKeyFile.h"

#include <algorithm>

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include "ServiceSecretFile.h"
#include "WideText.h"

namespace vexlo {

namespace {

// An explicit, protected access list given at creation: full control for the account that
// runs keygen and for Administrators, nothing inherited from the folder, so that no other
// account may read the key at any moment. The public half gets the folder's usual rights.
std::wstring OwnerOnlyDescriptor(const std::string& ownerSid) {
    return win32::Utf8ToWide("D:P(A;;FA;;;" + ownerSid + ")(A;;FA;;;" + kAdministratorsSid + ")");
}

bool WriteAll(HANDLE file, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

bool CreateKeyFile(const std::string& path, const std::string& text, KeyFileAccess access,
                   std::string* error) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (access == KeyFileAccess::OwnerOnly) {
        const std::string owner = ProcessAccountSid();
        if (owner.empty() ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                OwnerOnlyDescriptor(owner).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
            *error = path + ": cannot make an access list for its owner (" +
                     win32::SystemErrorText(GetLastError()) + ")";
            return false;
        }
        attributes.lpSecurityDescriptor = descriptor;
    }
    // CREATE_NEW fails on any name that exists, so no key is written over another file.
    const HANDLE file = CreateFileW(win32::Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, &attributes,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = GetLastError();
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    if (file == INVALID_HANDLE_VALUE) {
        *error = path + ": " + win32::SystemErrorText(openError);
        return false;
    }
    const bool written = WriteAll(file, text) && FlushFileBuffers(file);
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!written) {
        *error = path + ": " + win32::SystemErrorText(writeError);
        DeleteFileW(win32::Utf8ToWide(path).c_str());  // ours: made above with CREATE_NEW
        return false;
    }
    return true;
}

}  // namespace vexlo
