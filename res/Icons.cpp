/*
 * Maps an icon id to its base file name; one id is known.
 */
#include "Icons.h"

#include "Resource.h"

namespace vexlo {

const char* IconBaseName(int iconId) {
    return iconId == IDR_MAINFRAME ? "vexlotester" : nullptr;
}

}  // namespace vexlo
