#include "STArray.h"

#include <cstring>

namespace vexlo {

STArray::STArray(uint32_t length) : m_length(length) {
    if (length > 0) {
        m_buffer = new uint8_t[length]();
    }
}

STArray::STArray(const uint8_t* bytes, uint32_t length) : STArray(length) {
    if (bytes != nullptr && m_buffer != nullptr) {
        std::memcpy(m_buffer, bytes, length);
    }
}

STArray::~STArray() {
    delete[] m_buffer;
}

}  // namespace vexlo
