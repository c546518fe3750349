// STArray: an owned byte array whose length is fixed when it is made.
#pragma once

#include <cstdint>

namespace vexlo {

class STArray {
public:
    // n bytes, all zero.
    explicit STArray(uint32_t length);
    // A copy of n given bytes (all zero when bytes is null).
    STArray(const uint8_t* bytes, uint32_t length);
    virtual ~STArray();

    STArray(const STArray&) = delete;
    STArray& operator=(const STArray&) = delete;

    uint32_t GetLength() const { return m_length; }
    const uint8_t* GetBuffer() const { return m_buffer; }

protected:
    uint8_t* m_buffer = nullptr;  // may be absent (length 0)
    uint32_t m_length = 0;
};

}  // namespace vexlo
