#include "VersionInfo.h"

#include <array>
#include <cstring>

namespace vexlo {

namespace {

constexpr std::array<VersionString, 8> kStrings = {{
    {"CompanyName", "Vexlo"},
    {"FileDescription", "Vexlo Tester"},
    {"FileVersion", "1.0.0.7"},
    {"InternalName", "VexloTester.exe"},
    {"LegalCopyright", "Copyright (C) Vexlo. All rights reserved."},
    {"OriginalFilename", "VexloTester.exe"},
    {"ProductName", "Vexlo Tester"},
    {"ProductVersion", "1.0.0.7"},
}};

constexpr VersionInfo kVersionInfo = {
    {1, 0, 0, 7}, {1, 0, 0, 7}, 0x3F, 0, 4, 1, 0, "040904e4", 0x0409, 1252, kStrings,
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
