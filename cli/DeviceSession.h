// DeviceSession: one conversation with the controller through VexloComm, request by request,
// as the tester window holds it, with an overall bound on every wait.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CliError.h"
#include "ParamReading.h"
#include "ReplyJudge.h"
#include "ValueConversion.h"
#include "VexloComm.h"

namespace vexlo {

// What --port names.
struct PortChoice {
    enum class Kind { Auto, Number, Path };
    Kind kind = Kind::Auto;
    int number = 0;    // Number: the N of COMN
    std::string path;  // Path: a device node
};

// "auto", "N", "COMN" or "\\.\COMN" (any case), or a device path: any text with a '/' in it,
// relative or not. Nothing for any other text, which the window reports as "Wrong port!".
std::optional<PortChoice> ParsePortChoice(std::string_view text);

class DeviceSession {
public:
    // The worker gives up on its own after six attempts (well under a second); this bound
    // only keeps the tool from hanging on a line that never falls silent.
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{5000};
    static constexpr std::chrono::milliseconds kReplyPollInterval{5};

    struct Settings {
        PortChoice port;
        int highestPort = 10;
        std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout;
        // Set by a signal handler; a wait that finds it set ends with an interrupted error.
        const std::atomic<bool>* interrupted = nullptr;
    };

    explicit DeviceSession(Settings settings);

    // Opens the port (scanning first for "auto") and waits for the identification. scanTick,
    // when given, is called about every 100 ms while a scan runs (to draw a progress line).
    CliOutcome Connect(const std::function<void()>& scanTick = {});
    // "COM3" or the device path: how messages name the port.
    std::string PortName() const;
    // The controller's 16 characters (Windows-1252), known after Connect.
    const std::string& Identification() const { return m_identification; }

    CliOutcome ReadParam(int rowIndex, ParamReading& reading);
    // Reads of the rows queued all at once, as ReadRams does; readings in the same order. step,
    // when given, is called with the number read after each answer.
    CliOutcome ReadParams(const std::vector<int>& rows, std::vector<ParamReading>& readings,
                          const std::function<void(int done)>& step = {});
    // Writes the value and gives the controller's answer, which carries what it stored.
    CliOutcome WriteParam(int rowIndex, RawValue value, ParamReading& answer);
    // RAM readings (FormatRamReading's texts), the requests queued all at once so that the
    // connection always has the next one in hand and the line never waits for this side; texts
    // in the same order.
    CliOutcome ReadRams(const std::vector<int>& addresses, std::vector<std::string>& texts);

private:
    CliOutcome OpenChosenPort();
    // Sends a read or write of the parameter row and gives the controller's answer.
    CliOutcome ExchangeParam(int rowIndex, const Request& request, ParamReading& answer);
    // Takes the next reply and judges it against the request it answers: only the answer to
    // that request is a success.
    CliOutcome AwaitReply(const Request& request, ReplyMeaning& reply);
    CliError TimeoutError() const;
    CliError NotConnectedError() const;

    Settings m_settings;
    VexloComm m_comm;
    int m_portNumber = 0;
    std::string m_identification;
};

}  // namespace vexlo
