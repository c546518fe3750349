/*
 * Builds the version block at compile time from the macros of the two version headers and hands it
 * out read-only. GetVersionInfo's block refers to the string table through a span and
 * FindVersionString searches the same table, so both give the same texts.
 */
#include "VersionInfo.h"

#include <array>
#include <cstring>

#include "Version.h"
#include "VersionBlock.h"

namespace vexlo {

namespace {

constexpr std::array<VersionString, 8> kStrings = {{
    {"CompanyName", VEXLO_VERSION_COMPANY_NAME},
    {"FileDescription", VEXLO_VERSION_FILE_DESCRIPTION},
    {"FileVersion", VEXLO_VERSION},
    {"InternalName", VEXLO_VERSION_INTERNAL_NAME},
    {"LegalCopyright", VEXLO_VERSION_LEGAL_COPYRIGHT},
    {"OriginalFilename", VEXLO_VERSION_ORIGINAL_FILENAME},
    {"ProductName", VEXLO_VERSION_PRODUCT_NAME},
    {"ProductVersion", VEXLO_VERSION},
}};

// Serves as file version and as product version. Brace initialisation rejects a constant that does
// not fit, so a part above 65535 does not compile.
constexpr VersionNumber kNumber = {VEXLO_VERSION_MAJOR, VEXLO_VERSION_MINOR, VEXLO_VERSION_PATCH,
                                   VEXLO_VERSION_BUILD};

constexpr VersionInfo kVersionInfo = {
    kNumber,
    kNumber,
    VEXLO_VERSION_FLAGS_MASK,
    VEXLO_VERSION_FLAGS,
    VEXLO_VERSION_OS,
    VEXLO_VERSION_FILE_TYPE,
    VEXLO_VERSION_SUBTYPE,
    VEXLO_VERSION_BLOCK_KEY,
    VEXLO_VERSION_LANGUAGE,
    VEXLO_VERSION_CODE_PAGE,
    kStrings,
};

}  // namespace

const VersionInfo& GetVersionInfo() {
    return kVersionInfo;
}

// Keys are compared exactly, so "fileversion" finds nothing; the key must not be null.
const char* FindVersionString(const char* key) {
    for (const VersionString& entry : kStrings) {
        if (std::strcmp(entry.key, key) == 0) {
            return entry.value;
        }
    }
    return nullptr;
}

}  // namespace vexlo
