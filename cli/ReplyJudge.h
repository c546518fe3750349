// What a message from the connection is, judged in the order and by the tests the tester
// window applies: status report, device error reply, checksum, then the kind of reply.
#pragma once

#include <cstdint>
#include <string>

#include "VexloMessage.h"

namespace vexlo {

struct JudgedReply {
    enum class Kind {
        Ignored,        // empty message, or a status report of an unknown value
        NotConnected,   // the worker gave up before the controller had ever answered
        NotResponding,  // the worker gave up after the controller had answered
        DeviceError,    // the controller's error reply; code is its byte 3
        BadChecksum,    // a frame whose last byte is not its checksum
        Identify,       // the identification reply; text holds its 16 characters
        Ram,            // a RAM reply for address
        Eeprom,         // an EEPROM reply (read or write answer) for address
    };
    Kind kind = Kind::Ignored;
    int address = -1;
    uint8_t code = 0;
    uint8_t byte2 = 0;
    uint8_t byte3 = 0;
    std::string text;  // Identify: the identification, Windows-1252, cut at a zero byte
};

JudgedReply JudgeReply(const VexloMessage& message);

// The window's message for a failure kind ("Device not connected!", the device error text,
// "Wrong checksum!"); empty for the kinds that are no failure.
std::string FailureText(const JudgedReply& reply);

// "07 00 00 78 80": a message's bytes, for reports about replies that answer something else.
std::string HexBytes(const VexloMessage& message);

}  // namespace vexlo
