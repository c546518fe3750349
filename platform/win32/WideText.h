// Text at the Win32 seam: the program's UTF-8 strings to and from the UTF-16 of the W calls.
#pragma once

#include <string>

namespace vexlo::win32 {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// The system's words for a GetLastError code, without the closing full stop and line break;
// empty when the system has none.
std::string SystemMessage(unsigned long error);
// The same words with the code, for the user: "Access is denied (error 5)".
std::string SystemErrorText(unsigned long error);

}  // namespace vexlo::win32
