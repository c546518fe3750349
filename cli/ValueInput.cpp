#include "ValueInput.h"

#include <algorithm>

namespace vexlo {

namespace {

// The value box reads at most this many characters of a number.
constexpr std::size_t kValueWindowChars = 8;

bool HasDigit(const std::string& text)
{
    const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), kValueWindowChars));
    return std::any_of(text.begin(), end, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<RawValue> ParseTypedValue(const ParamDef& row, const std::string& text)
{
    if (!HasDigit(text)) {
        return std::nullopt;
    }
    return ParseParamValue(row, text);
}

}  // namespace vexlo
