// The program's version block: the fixed part (numeric versions and flags) and the one string
// block of English (United States) texts in code page 1252, as `--version` and the About box
// show them.
#pragma once

#include <cstdint>
#include <span>

namespace vexlo {

struct VersionNumber {
    uint16_t major, minor, patch, build;
};

struct VersionString {
    const char* key;
    const char* value;  // Windows-1252
};

struct VersionInfo {
    VersionNumber fileVersion;
    VersionNumber productVersion;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOs;    // 4: 32-bit Windows
    uint32_t fileType;  // 1: application
    uint32_t fileSubtype;
    const char* blockKey;                    // language and code page in hexadecimal, "040904e4"
    uint16_t language;                       // 0x0409, English (United States)
    uint16_t codePage;                       // 1252
    std::span<const VersionString> strings;  // in block order
};

const VersionInfo& GetVersionInfo();
// The value of a key of the string block, or null.
const char* FindVersionString(const char* key);

}  // namespace vexlo
