// The window layer's texts (Windows-1252) to and from Qt's strings, for every Qt widget.
#pragma once

#include <QString>
#include <string>

namespace vexlo::wnd {

QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

}  // namespace vexlo::wnd
