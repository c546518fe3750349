// The program's icons as image files: a scalable picture and PNG renderings of it at the
// sizes a window manager asks for. The Qt backend reads them from its compiled-in resources
// under kIconResourcePrefix; installs put them into the hicolor icon theme.
#pragma once

#include <array>

namespace vexlo {

constexpr std::array<int, 3> kIconPixelSizes = {16, 32, 48};
constexpr const char* kIconResourcePrefix = ":/vexlo/icons/";

// The base file name of an icon ("vexlotester" for IDR_MAINFRAME: vexlotester.svg,
// vexlotester-16.png, ...), or null for an unknown id.
const char* IconBaseName(int iconId);

}  // namespace vexlo
