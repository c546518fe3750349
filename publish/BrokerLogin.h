// The broker's password as the telemetry commands take it: the first line of a file named by
// --password-file (a CR at its end dropped), else $VEXLO_MQTT_PASSWORD. Never an option's
// value, so that it does not show in the process list.
#pragma once

#include <initializer_list>
#include <string>

namespace vexlo {

constexpr const char* kBrokerPasswordVariable = "VEXLO_MQTT_PASSWORD";

// false with *error naming the file and the cause when the file cannot be read. No file and
// no variable: an empty password.
bool ReadBrokerPassword(const std::string& passwordFile, std::string& password, std::string* error);

// Whether each file named (the CA, the client certificate, its key) can be read; false with
// *error naming the first that cannot. Empty names are skipped.
bool CheckReadableFiles(std::initializer_list<const std::string*> files, std::string* error);

}  // namespace vexlo
