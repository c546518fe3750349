// Through the kernel's termios2, whose header clashes with the C library's <termios.h> (see
// CustomBaud.cpp): the C library's settings cannot carry a rate that has no constant back.
#include "SavedLineSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace vexlo::posix {

static_assert(NCCS <= std::tuple_size_v<decltype(SavedLineSettings::cc)>,
              "control characters do not fit");

SavedLineSettings SaveLineSettings(int fd) {
    SavedLineSettings saved;
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return saved;
    }
    saved.valid = true;
    saved.iflag = settings.c_iflag;
    saved.oflag = settings.c_oflag;
    saved.cflag = settings.c_cflag;
    saved.lflag = settings.c_lflag;
    saved.line = settings.c_line;
    std::copy(std::begin(settings.c_cc), std::end(settings.c_cc), saved.cc.begin());
    saved.ispeed = settings.c_ispeed;
    saved.ospeed = settings.c_ospeed;
    return saved;
}

void RestoreLineSettings(int fd, const SavedLineSettings& saved) {
    if (!saved.valid) {
        return;
    }
    struct termios2 settings {};
    settings.c_iflag = saved.iflag;
    settings.c_oflag = saved.oflag;
    settings.c_cflag = saved.cflag;
    settings.c_lflag = saved.lflag;
    settings.c_line = saved.line;
    std::copy_n(saved.cc.begin(), NCCS, std::begin(settings.c_cc));
    settings.c_ispeed = saved.ispeed;
    settings.c_ospeed = saved.ospeed;
    (void)ioctl(fd, TCSETS2, &settings);
}

}  // namespace vexlo::posix
