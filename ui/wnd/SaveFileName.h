// The name a save-file dialog hands back for the name the user typed, worked out here once for
// every backend: a path that exists is written as typed, and only a new name without an
// extension of its own gets the dialog's extension.
#pragma once

#include <string>

namespace vexlo::wnd {

// True when something is at the path (UTF-8): a file, a folder, a FIFO, a device, or a symbolic
// link, even one that leads nowhere.
bool PathExists(const std::string& path);

// The typed name as it stands when something is at it (PathExists) or when its last part has a
// '.' in it; else the name with '.' and the extension added ("readings" becomes
// "readings.csv", "/dev/full" and an existing FIFO "fifo1" stay as they are). An empty
// extension adds nothing.
std::string CompleteSaveFileName(const std::string& typed, const std::string& extension);

// The question asked before a file that the completed name hit is replaced, as the dialogs ask
// it of a typed one: "readings.csv already exists.\nDo you want to replace it?" (the last part
// of the path only).
std::string ReplaceFileQuestion(const std::string& path);

}  // namespace vexlo::wnd
