// The bytes of a message, to compare with a frame written out in a test.
#pragma once

#include <cstdint>
#include <vector>

#include "VexloMessage.h"

namespace vexlo::test {

inline std::vector<uint8_t> Bytes(const VexloMessage& message) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < message.GetLength(); ++i) {
        bytes.push_back(message.GetAt(i));
    }
    return bytes;
}

}  // namespace vexlo::test
