// SavedLineSettings: a tty's settings as the program found them, so that closing the port puts
// them back: a port is left as it was found, also one that a port scan merely tried.
#pragma once

#include <array>
#include <cstdint>

namespace vexlo::posix {

// All of the kernel's settings of a tty, a rate without a termios constant included.
struct SavedLineSettings {
    bool valid = false;  // false: nothing was read, and nothing is put back
    uint32_t iflag = 0;
    uint32_t oflag = 0;
    uint32_t cflag = 0;
    uint32_t lflag = 0;
    uint8_t line = 0;
    std::array<uint8_t, 32> cc{};
    uint32_t ispeed = 0;
    uint32_t ospeed = 0;
};

// The settings of the open tty fd; not valid when the driver will not tell.
SavedLineSettings SaveLineSettings(int fd);
// Puts saved settings back on fd. Nothing for settings that are not valid; a failure is ignored
// (the device may be gone).
void RestoreLineSettings(int fd, const SavedLineSettings& saved);

}  // namespace vexlo::posix
