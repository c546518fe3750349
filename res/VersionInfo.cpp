#include "VersionInfo.h"

#include <array>
#include <cstring>

#include "Version.h"

namespace vexlo {

namespace {

constexpr std::array<VersionString, 8> kStrings = {{
    {"CompanyName", "Vexlo"},
    {"FileDescription", "Vexlo Tester"},
    {"FileVersion", VEXLO_VERSION},
    {"InternalName", "VexloTester.exe"},
    {"LegalCopyright", "Copyright (C) Vexlo. All rights reserved."},
    {"OriginalFilename", "VexloTester.exe"},
    {"ProductName", "Vexlo Tester"},
    {"ProductVersion", VEXLO_VERSION},
}};

constexpr VersionNumber kNumber = {VEXLO_VERSION_MAJOR, VEXLO_VERSION_MINOR, VEXLO_VERSION_PATCH,
                                   VEXLO_VERSION_BUILD};

constexpr VersionInfo kVersionInfo = {
    kNumber, kNumber, 0x3F, 0, 4, 1, 0, "040904e4", 0x0409, 1252, kStrings,
};

}  // namespace

const VersionInfo& GetVersionInfo() { return kVersionInfo; }

const char* FindVersionString(const char* key) {
    for (const VersionString& entry : kStrings) {
        if (std::strcmp(entry.key, key) == 0) {
            return entry.value;
        }
    }
    return nullptr;
}

}  // namespace vexlo
