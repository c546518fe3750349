#include "BrokerLogin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vexlo {

bool ReadBrokerPassword(const std::string& passwordFile, std::string& password,
                        std::string* error) {
    password.clear();
    if (passwordFile.empty()) {
        if (const char* variable = std::getenv(kBrokerPasswordVariable)) {
            password = variable;
        }
        return true;
    }
    std::ifstream in(passwordFile, std::ios::binary);
    if (!in) {
        *error = passwordFile + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, password);
    if (in.bad()) {
        *error = passwordFile + ": " + std::strerror(errno);
        return false;
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return true;
}

bool CheckReadableFiles(std::initializer_list<const std::string*> files, std::string* error) {
    for (const std::string* file : files) {
        if (file->empty()) {
            continue;
        }
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            *error = *file + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace vexlo
