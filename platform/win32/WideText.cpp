/*
 * Converts text between UTF-8 and UTF-16 through the Win32 calls and turns system error codes into
 * UTF-8 sentences. Each converter calls the system twice: once without an output buffer to learn
 * the length, then again to fill a string of that length. Empty input, or a length of 0 from the
 * first call, gives an empty string. The error texts pass through WideToUtf8 as their last step.
 */
#include "WideText.h"

#include <windows.h>

namespace vexlo::win32 {

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // Passing the size instead of -1 keeps a terminating zero out of the count and the result.
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string SystemMessage(unsigned long error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    if (buffer != nullptr) {
        // FORMAT_MESSAGE_ALLOCATE_BUFFER had the system allocate this text, so it is released with
        // LocalFree once copied.
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return WideToUtf8(text);
}

std::string SystemErrorText(unsigned long error) {
    const std::string words = SystemMessage(error);
    if (words.empty()) {
        return "Windows error " + std::to_string(error);
    }
    return words + " (error " + std::to_string(error) + ")";
}

}  // namespace vexlo::win32
