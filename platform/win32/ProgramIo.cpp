#include "ProgramIo.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <streambuf>

#include "WideText.h"

namespace vexlo {

namespace {

// A standard handle as an output stream's buffer. To a console the text goes as UTF-16 through
// WriteConsoleW, whatever the console's code page; to a file or a pipe the bytes go as they are
// (UTF-8, LF line ends: no text-mode CRLF of the C runtime), so that redirected output is the
// same on both systems.
class HandleBuffer : public std::streambuf {
public:
    explicit HandleBuffer(DWORD which) : m_handle(GetStdHandle(which)) {
        DWORD mode = 0;
        m_console = m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE &&
                    GetConsoleMode(m_handle, &mode) != 0;
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }
    ~HandleBuffer() override { sync(); }

    bool IsConsole() const { return m_console; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain(false)) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return Drain(true) ? 0 : -1; }

private:
    static constexpr std::size_t kBufferBytes = 4096;

    // Writes what the buffer holds. To a console, a character cut by the buffer's end waits
    // for its other bytes (unless all is flushed), so that it is not shown as two wrong ones.
    bool Drain(bool all) {
        std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        std::size_t kept = 0;
        if (m_console && !all) {
            kept = IncompleteTail(pbase(), size);
            size -= kept;
        }
        const bool written = Write(pbase(), size);
        // The kept bytes go to the buffer's start.
        std::copy(pbase() + size, pbase() + size + kept, m_buffer.data());
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        pbump(static_cast<int>(kept));
        return written;
    }

    // How many bytes at the end begin a UTF-8 character that is not yet complete.
    static std::size_t IncompleteTail(const char* data, std::size_t size) {
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const auto byte = static_cast<unsigned char>(data[size - back]);
            if ((byte & 0xC0) == 0x80) {
                continue;  // a continuation byte: look further back for the lead
            }
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? back : 0;
        }
        return 0;
    }

    bool Write(const char* data, std::size_t size) {
        if (size == 0) {
            return true;
        }
        if (m_handle == nullptr || m_handle == INVALID_HANDLE_VALUE) {
            return false;
        }
        if (m_console) {
            const std::wstring wide = win32::Utf8ToWide(std::string(data, size));
            DWORD written = 0;
            return WriteConsoleW(m_handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                                 nullptr) != 0;
        }
        while (size > 0) {
            DWORD written = 0;
            if (WriteFile(m_handle, data, static_cast<DWORD>(size), &written, nullptr) == 0 ||
                written == 0) {
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }

    HANDLE m_handle;
    bool m_console = false;
    std::array<char, kBufferBytes> m_buffer{};
};

}  // namespace

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
    // argv is the command line in the ANSI code page; the system's own is UTF-16.
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(win32::WideToUtf8(wide[i]));
    }
    LocalFree(wide);
    return args;
}

std::optional<std::string> EnvironmentText(const char* name) {
    const wchar_t* value = _wgetenv(win32::Utf8ToWide(name).c_str());
    return value != nullptr ? std::optional<std::string>(win32::WideToUtf8(value)) : std::nullopt;
}

struct StandardStreams::Buffers {
    HandleBuffer outBuffer{STD_OUTPUT_HANDLE};
    HandleBuffer errBuffer{STD_ERROR_HANDLE};
    std::ostream out{&outBuffer};
    std::ostream err{&errBuffer};
};

StandardStreams::StandardStreams() : m_buffers(std::make_unique<Buffers>()) {
    m_out = &m_buffers->out;
    m_err = &m_buffers->err;
    m_outIsTerminal = m_buffers->outBuffer.IsConsole();
    m_errIsTerminal = m_buffers->errBuffer.IsConsole();
}

StandardStreams::~StandardStreams() {
    m_buffers->out.flush();
    m_buffers->err.flush();
}

}  // namespace vexlo
