// The four requests the controller knows, made by what they ask: identify, read a RAM address,
// read a parameter row, write a parameter row.
#pragma once

#include <cstdint>

#include "ParamTables.h"
#include "ValueConversion.h"
#include "VexloMessage.h"

namespace vexlo {

// The arguments of the request constructor and of VexloComm::QueueRequest, in their order.
struct Request {
    uint8_t command;  // the address, or kIdentifyCommand
    bool write;
    bool ram;
    uint8_t p1;  // the value's size in bytes; 0 for identify
    uint8_t p2;  // a write's high byte
    uint8_t p3;  // a write's low byte
};

Request IdentifyRequest();
// A RAM read names size 1, the two-byte "SYS Flags" included.
Request RamReadRequest(int address);
Request ParamReadRequest(const ParamDef& row);
// The value as ParseParamValue gives it; the controller answers with what it stored.
Request ParamWriteRequest(const ParamDef& row, RawValue value);

// The frame that goes out for a request.
VexloMessage RequestMessage(const Request& request);

}  // namespace vexlo
