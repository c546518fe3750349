/*
 * Gives the program its arguments, environment values and standard streams.
 */
#include "ProgramIo.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace vexlo {

// Skips argv[0]. An argc of 0 is handled apart, since the range would otherwise start past its
// end.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return argc > 0 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

// A variable set to nothing gives an empty text, an unset one nullopt.
std::optional<std::string> EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

struct StandardStreams::Buffers {};

// Whether each stream is a terminal is asked once, here.
StandardStreams::StandardStreams()
    : m_out(&std::cout),
      m_err(&std::cerr),
      m_outIsTerminal(isatty(STDOUT_FILENO) == 1),
      m_errIsTerminal(isatty(STDERR_FILENO) == 1) {}

StandardStreams::~StandardStreams() = default;

}  // namespace vexlo
