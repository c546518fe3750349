// A console program's arguments and standard streams as the system gives them, in the
// program's UTF-8. On Linux the arguments are the bytes of argv and the streams are
// std::cout and std::cerr. On Windows the arguments are read from the UTF-16 command line
// (GetCommandLineW, CommandLineToArgvW), since argv holds them in the ANSI code page, which
// cannot hold every character a user types; and the text written goes to a console as UTF-16
// (WriteConsoleW), so that it shows what the user typed whatever the console's code page, and
// to a file or pipe as the UTF-8 bytes themselves with LF line ends, as on Linux.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vexlo {

// The arguments after the program's name, in UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// An environment variable's value in UTF-8 (Windows: read wide, as getenv would give it in the
// ANSI code page); nothing when it is not set.
std::optional<std::string> EnvironmentText(const char* name);

class StandardStreams {
public:
    StandardStreams();
    ~StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    std::ostream& Out() { return *m_out; }
    std::ostream& Err() { return *m_err; }
    // Whether each goes to a terminal (a console on Windows) rather than a file or pipe.
    bool OutIsTerminal() const { return m_outIsTerminal; }
    bool ErrIsTerminal() const { return m_errIsTerminal; }

private:
    struct Buffers;
    std::unique_ptr<Buffers> m_buffers;  // Windows: the streams' own buffers; Linux: none
    std::ostream* m_out = nullptr;
    std::ostream* m_err = nullptr;
    bool m_outIsTerminal = false;
    bool m_errIsTerminal = false;
};

}  // namespace vexlo
