// The string table (English, United States).
#include <array>

#include "DialogTemplate.h"
#include "Resource.h"

namespace vexlo {

namespace {

struct StringEntry {
    int id;
    const char* text;  // Windows-1252
};

// An '&' marks the letter after it as the access key, so "S&ettings..." answers to E.
constexpr std::array<StringEntry, 3> kStrings = {{
    {IDS_ABOUTBOX, "&About VexloTester..."},
    {IDS_CHART, "Readings chart..."},
    {IDS_SETTINGS, "S&ettings..."},
}};

}  // namespace

// The text is a literal that lives as long as the program; an id without an entry gives null.
const char* LoadResourceString(int id) {
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return nullptr;
}

}  // namespace vexlo
