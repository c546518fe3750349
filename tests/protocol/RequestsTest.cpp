/*
 * Checks that each kind of request becomes the exact five bytes sent to the controller. The
 * expected frames are literals, checksum included, so the code that builds a frame is not compared
 * with itself.
 */
#include "Requests.h"

#include <gtest/gtest.h>

#include <vector>

#include "MessageBytes.h"

namespace vexlo {
namespace {

using test::Bytes;

const ParamDef& kMaxVin = EepromParamTable[7];          // address 7, size 1
const ParamDef& kOffDelayMode0 = EepromParamTable[25];  // address 40, size 2

TEST(RequestsTest, EachRequestGoesOutAsItsFrame) {
    struct Case {
        const char* name;
        Request request;
        // The order is command, size, high byte, low byte, checksum. Writing 3600 (0E 10) to
        // address 40 (hex 28) adds the write bit 80 for A8; the bytes sum to C8, whose complement
        // is 37.
        std::vector<uint8_t> frame;
    };
    // clang-format off
    const Case cases[] = {
        {"identify", IdentifyRequest(), {0x3F, 0x00, 0x00, 0x00, 0xC0}},
        {"RAM read of VIN", RamReadRequest(0), {0x40, 0x01, 0x00, 0x00, 0xBE}},
        {"RAM read of the 3.3 V rail", RamReadRequest(3), {0x43, 0x01, 0x00, 0x00, 0xBB}},
        {"RAM read of the two-byte flags names size 1", RamReadRequest(5), {0x45, 0x01, 0x00, 0x00, 0xB9}},
        {"read of a one-byte row", ParamReadRequest(kMaxVin), {0x07, 0x01, 0x00, 0x00, 0xF7}},
        {"read of a two-byte row", ParamReadRequest(kOffDelayMode0), {0x28, 0x02, 0x00, 0x00, 0xD5}},
        {"write of 3600 to a two-byte row", ParamWriteRequest(kOffDelayMode0, RawValue{0x0E, 0x10}),
         {0xA8, 0x02, 0x0E, 0x10, 0x37}},
        {"write of a one-byte row", ParamWriteRequest(kMaxVin, RawValue{0x00, 0x78}),
         {0x87, 0x01, 0x00, 0x78, 0xFF}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bytes(RequestMessage(c.request)), c.frame);
    }
}

}  // namespace
}  // namespace vexlo
