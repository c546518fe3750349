#include "FileReplace.h"

#include <windows.h>

#include <algorithm>

#include "win32/WideText.h"

namespace vexlo {

namespace {

CliError Failure(const std::string& path, DWORD error)
{
    return CliError{kExitFailure, path + ": " + win32::SystemErrorText(error)};
}

DWORD WriteAll(HANDLE file, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 20));
        DWORD put = 0;
        if (!WriteFile(file, text.data() + written, chunk, &put, nullptr)) {
            return GetLastError();
        }
        if (put == 0) {
            return ERROR_WRITE_FAULT;
        }
        written += put;
    }
    return ERROR_SUCCESS;
}

// A device or pipe at path (NUL, CON, \\.\pipe\...) is written to as it is: it cannot be
// replaced, and it holds nothing to lose. True when path was one (error then tells how it went).
bool WroteToDevice(const std::wstring& path, const std::string& text, DWORD& error)
{
    const HANDLE existing = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        return false;  // missing, a folder, or read-only: the replacement below says which
    }
    const bool device = GetFileType(existing) != FILE_TYPE_DISK;
    error = device ? WriteAll(existing, text) : ERROR_SUCCESS;
    CloseHandle(existing);
    return device;
}

}  // namespace

// The new file is made beside the old one (same volume, so the move replaces it in one step)
// and moved over it once all of it is on the disk. A read-only file or a folder at path makes
// the move fail, and the old one stays.
CliOutcome WriteFileAtomically(const std::string& path, const std::string& text)
{
    const std::wstring target = win32::Utf8ToWide(path);
    if (target.empty()) {
        return Failure(path, ERROR_INVALID_NAME);
    }
    DWORD error = ERROR_SUCCESS;
    if (WroteToDevice(target, text, error)) {
        return error == ERROR_SUCCESS ? CliOutcome{} : CliOutcome{Failure(path, error)};
    }
    const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Failure(path, GetLastError());
    }
    error = WriteAll(file, text);
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) {
        error = GetLastError();
    }
    if (!CloseHandle(file) && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        return Failure(path, error);
    }
    return std::nullopt;
}

}  // namespace vexlo
