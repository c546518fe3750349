// Writing a whole file so that a failed save never leaves a half-written one behind.
#pragma once

#include <string>

namespace vexlo {

// Makes `data` the whole content of the file at `path` (in the file system's own encoding).
// - A regular file, or a path where nothing exists yet, is written to a temporary file in the
//   same folder, flushed to the disk and renamed over the path: a failure at any step leaves an
//   existing file as it was and no temporary file behind. An existing file keeps its permission
//   bits (and its owner and group where the system allows it); a new one gets 0666 less the
//   umask, as any program's new file does.
// - A symbolic link is followed (however many there are): its target is written, the link stays.
// - A FIFO or a device is written in place. A FIFO that nobody reads is refused at once rather
//   than waited for.
// True on success. False on any failure of opening, writing, flushing, closing or renaming, with
// `error` (when not null) saying which step failed and the system's reason, as one sentence.
bool WriteFileSafely(const std::string& path, const std::string& data, std::string* error);

}  // namespace vexlo
