/*
 * Builds the requests for identifying the controller, reading RAM and reading or writing a
 * parameter, and turns a Request into the message to send. Parameter requests take their address
 * and size from a table row.
 */
#include "Requests.h"

namespace vexlo {

Request IdentifyRequest() {
    return Request{kIdentifyCommand, false, false, 0, 0, 0};
}

Request RamReadRequest(int address) {
    // The 1 stands where parameter requests put the row's size.
    return Request{static_cast<uint8_t>(address), false, true, 1, 0, 0};
}

Request ParamReadRequest(const ParamDef& row) {
    return Request{static_cast<uint8_t>(row.address), false, false,
                   static_cast<uint8_t>(row.size),    0,     0};
}

Request ParamWriteRequest(const ParamDef& row, RawValue value) {
    return Request{static_cast<uint8_t>(row.address), true,       false,
                   static_cast<uint8_t>(row.size),    value.high, value.low};
}

VexloMessage RequestMessage(const Request& request) {
    return VexloMessage(request.command, request.write, request.ram, request.p1, request.p2,
                        request.p3);
}

}  // namespace vexlo
