/*
 * Converts text both ways through UTF-16, QString's own encoding, leaving the code-page mapping to
 * Cp1252.h.
 */
#include "QtText.h"

#include "Cp1252.h"

namespace vexlo::wnd {

QString ToQString(const std::string& text) {
    return QString::fromStdU16String(Cp1252ToUtf16(text));
}

std::string FromQString(const QString& text) {
    return Utf16ToCp1252(text.toStdU16String());
}

}  // namespace vexlo::wnd
