/*
 * Turns the command line into a SimSettings and serves a simulated controller on a SimLine until a
 * stop is asked for. SimMain parses first, answers --help and --version without starting a line,
 * and otherwise hands the settings to RunSimulator. Parsing walks the arguments once: TakesValue
 * tells whether an option needs a value, ApplyValue or ApplyFlag stores it, and the first error
 * ends the walk with the earlier options already stored. RunSimulator blocks the stop signals
 * before the line starts, then watches for them and for a hung-up line in one loop.
 */
#include "SimOptions.h"

#include <signal.h>
#include <time.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "Version.h"
#include "VexloMessage.h"

namespace vexlo {
namespace {

// Bounds --delay and the gap of --split. The --split message spells out 60000 and 18 by hand, so
// it changes together with this and kMaxSplitByte.
constexpr long kMaxMs = 60000;
constexpr long kMaxCount = 1000000;
// A crank lasts 2 s; a period of 3 s leaves the supply a second to recover in between.
constexpr long kMinCrankPeriodSec = 3;
// One day: 24 * 3600 s.
constexpr long kMaxCrankPeriodSec = 86400;
// Counts decoded bytes, so up to 128 hex digits; separators are not counted.
constexpr size_t kMaxNoiseBytes = 64;
// The longest reply is the 19-byte identification; a split must leave bytes on both sides.
constexpr long kMaxSplitByte = 18;
// How long a line hung up by its fault stays away, like a cable pulled and put back.
constexpr std::chrono::seconds kReplugDelay{1};
// Goes whole into tv_nsec, so it must stay below 1,000,000,000. It also bounds how late the loop
// notices *stop or a hung-up line.
constexpr long kSignalPollNs = 100 * 1000 * 1000;

// The whole text must be one number within low and high, both included. "0x1F" gives 31 and "010"
// gives 10, not octal; "12ms" is refused because parsing stops before the end, and a number too
// large for long is refused through ec.
std::optional<long> ParseNumber(const std::string& text, long low, long high) {
    long value = 0;
    int base = 10;
    std::string digits = text;
    // A bare "0x" is too short for this branch; it is read as decimal, stops at the x and is
    // refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    // Taken only after the prefix is gone, since the assignment above changes the buffer that the
    // pointer refers to.
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    if (digits.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Separators are dropped before the digits are paired, so they need not fall between bytes:
// "00:FF" and "00FF" both give 00 FF, and "0:F" gives the single byte 0F.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',') {
            continue;
        }
        // isxdigit is undefined for negative values, which a plain char can hold, hence the cast.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        digits += c;
    }
    // Text made of separators alone is caught here as empty, and an odd count would leave half a
    // byte.
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() / 2 > kMaxNoiseBytes) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // stoi cannot throw here: each pair is known to be two hex digits.
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Applies one option that takes a value; false with error set when the value does not fit.
bool ApplyValue(const std::string& name, const std::string& value, SimSettings& s,
                std::string& error) {
    // Parses value and, on failure, builds the message from the same limits, so a range is written
    // only once for each option that uses it.
    const auto number = [&](long low, long high, const char* what) -> std::optional<long> {
        auto n = ParseNumber(value, low, high);
        if (!n) {
            error = name + ": expected " + what + " from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", got '" + value + "'";
        }
        return n;
    };
    if (name == "--id") {
        if (value.size() > kIdentificationLength) {
            error = "--id: at most 16 characters, got " + std::to_string(value.size());
            return false;
        }
        s.identification = value;
    } else if (name == "--link") {
        s.line.linkPath = value;
    } else if (name == "--ignition") {
        if (value != "on" && value != "off") {
            error = "--ignition: expected on or off, got '" + value + "'";
            return false;
        }
        s.ignition = value == "on";
    } else if (name == "--answer-every") {
        auto n = number(1, kMaxCount, "a request count");
        if (!n) return false;
        s.faults.answerEveryNth = static_cast<int>(*n);
    } else if (name == "--delay") {
        auto n = number(0, kMaxMs, "milliseconds");
        if (!n) return false;
        s.faults.replyDelayMs = static_cast<int>(*n);
    } else if (name == "--split") {
        // "5:200" gives K = 5 and G = 200. Without a colon both stay empty, so the one check below
        // covers a missing colon as well as a bad number on either side.
        const size_t colon = value.find(':');
        auto k = colon == std::string::npos ? std::nullopt
                                            : ParseNumber(value.substr(0, colon), 1, kMaxSplitByte);
        auto g = colon == std::string::npos ? std::nullopt
                                            : ParseNumber(value.substr(colon + 1), 0, kMaxMs);
        if (!k || !g) {
            error =
                "--split: expected K:G, K the reply byte after which to pause (1 to 18) and G the "
                "pause in milliseconds (0 to 60000), got '" +
                value + "'";
            return false;
        }
        // Stored only once both halves are valid, so a bad gap does not leave a new split byte
        // behind.
        s.faults.splitAfterByte = static_cast<int>(*k);
        s.faults.splitGapMs = static_cast<int>(*g);
    } else if (name == "--error") {
        auto n = number(0, 255, "an error code");
        if (!n) return false;
        s.faults.errorCode = static_cast<int>(*n);
    } else if (name == "--noise") {
        auto bytes = ParseHexBytes(value);
        if (!bytes) {
            error = "--noise: expected 1 to 64 bytes in hexadecimal such as 00FF or 00:FF, got '" +
                    value + "'";
            return false;
        }
        s.faults.noiseBefore = *bytes;
    } else if (name == "--hang-up-after") {
        auto n = number(1, kMaxCount, "a request count");
        if (!n) return false;
        s.faults.hangUpAfter = static_cast<int>(*n);
    } else if (name == "--crank") {
        auto n = number(kMinCrankPeriodSec, kMaxCrankPeriodSec, "seconds");
        if (!n) return false;
        s.faults.crankEverySec = static_cast<int>(*n);
    }
    // A name without a branch above also ends here as success, so an option added to TakesValue
    // needs its branch in this function too.
    return true;
}

// Applies one option without a value; false when name is not one.
bool ApplyFlag(const std::string& name, SimSettings& s) {
    if (name == "--no-line-timing") {
        s.line.lineTiming = false;
    } else if (name == "--silent") {
        s.faults.silent = true;
    } else if (name == "--bad-checksum") {
        s.faults.wrongChecksum = true;
    } else if (name == "--chatter") {
        s.faults.chatter = true;
    } else if (name == "--identify-as-frame") {
        s.faults.identifyAsFrame = true;
    } else if (name == "--help") {
        // Only noted here. SimMain acts on it after the whole command line has parsed, so an error
        // in a later option still wins over the help.
        s.showHelp = true;
    } else if (name == "--version") {
        s.showVersion = true;
    } else {
        return false;
    }
    return true;
}

// Decides whether an option may consume the next argument, before its value is looked at. The list
// must match the branches of ApplyValue: an option missing here would go to ApplyFlag and be
// reported as unknown.
bool TakesValue(const std::string& name) {
    static const char* const kValueOptions[] = {
        "--id",    "--link",  "--ignition", "--answer-every",  "--delay",
        "--split", "--error", "--noise",    "--hang-up-after", "--crank"};
    for (const char* option : kValueOptions) {
        if (name == option) {
            return true;
        }
    }
    return false;
}

// Blocks the signals that end the simulator for as long as it lives, so that they are taken by
// sigtimedwait in the loop rather than by a handler at an arbitrary point.
class BlockedStopSignals {
public:
    BlockedStopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGHUP);
        // Affects the calling thread and the threads it creates afterwards. The old mask is kept
        // for the destructor.
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    }
    ~BlockedStopSignals() {
        // A second Ctrl-C during the shutdown must not kill the program once the mask is lifted.
        const timespec none{0, 0};
        // With a zero timeout the call returns at once, and gives -1 when nothing is pending, so
        // the loop takes the waiting signals one by one and ends.
        while (sigtimedwait(&m_set, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

    // True when one of the signals came within the wait.
    bool Wait() const {
        const timespec wait{0, kSignalPollNs};
        // The result is the signal's number, or -1 after the timeout. An interrupted wait also
        // gives -1 and simply leads to the next turn of the caller's loop.
        return sigtimedwait(&m_set, nullptr, &wait) > 0;
    }

private:
    sigset_t m_set;
    sigset_t m_previous;
};

}  // namespace

bool ParseSimOptions(int argc, char** argv, SimSettings& settings, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind from position 0 can match only at the start, so this tests the prefix.
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument '" + arg + "'";
            return false;
        }
        const size_t equals = arg.find('=');
        // Without '=' equals is npos and the name is the whole argument. Only the first '='
        // divides: "--id=a=b" gives the value "a=b".
        const std::string name = arg.substr(0, equals);
        if (TakesValue(name)) {
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                // The next argument is taken as it stands, even when it begins with "--", and the
                // increment keeps the loop from reading it again as an option.
                value = argv[++i];
            } else {
                error = name + ": missing value";
                return false;
            }
            // Covers "--id=" as well as an empty next argument, so ApplyValue gets no empty value
            // and an empty identification keeps meaning the default.
            if (value.empty()) {
                error = name + ": missing value";
                return false;
            }
            if (!ApplyValue(name, value, settings, error)) {
                return false;
            }
        } else if (equals != std::string::npos && ApplyFlag(name, settings)) {
            // Reached only for a known flag, because ApplyFlag had to accept the name; an unknown
            // name with a value falls through to the next branch.
            error = name + ": takes no value";
            return false;
        } else if (!ApplyFlag(name, settings)) {
            error = "unknown option '" + name + "'";
            return false;
        }
    }
    return true;
}

// Limits and defaults are written out in the text, so they change together with the constants and
// SimSettings. The 4.17 ms are ten bits a byte (start, eight data, stop) at 2400 baud: 10 / 2400
// s.
std::string SimUsage(const std::string& program) {
    return "Usage: " + program +
           " [OPTION]...\n"
           "Serve a simulated Vexlo controller on a pseudo-terminal. The device path to open is\n"
           "printed as one line; the simulator runs until interrupted (Ctrl-C or SIGTERM).\n"
           "\n"
           "Line:\n"
           "  --link PATH            also name the device by a symbolic link at PATH (removed at "
           "exit)\n"
           "  --no-line-timing       answer at once instead of at 2400 baud (4.17 ms a byte)\n"
           "Controller:\n"
           "  --id TEXT              identification text, at most 16 characters (padded with "
           "blanks)\n"
           "  --ignition on|off      state of the ignition input (default on)\n"
           "Faults:\n"
           "  --silent               never answer\n"
           "  --answer-every N       answer only every Nth request\n"
           "  --delay MS             wait MS milliseconds before each reply\n"
           "  --split K:G            pause G milliseconds after the K-th byte of each reply\n"
           "  --bad-checksum         send every reply with a wrong checksum\n"
           "  --error CODE           answer every request with the error reply of CODE (0 to 255)\n"
           "  --noise HEX            send these bytes before each reply (e.g. 00FF or 00:FF)\n"
           "  --chatter              keep sending bytes so that the line never falls silent\n"
           "  --hang-up-after N      hang up at the N-th request (unanswered); the line comes "
           "back\n"
           "                         a second later and counts again\n"
           "  --identify-as-frame    answer identify with a valid 5-byte reply instead of 19 "
           "bytes\n"
           "  --crank N              the engine cranks every N seconds (3 or more, first after N "
           "s):\n"
           "                         VIN and IGN sag to about 9 V for 2 s, then recover\n"
           "\n"
           "  --help                 show this help and exit\n"
           "  --version              show the version and exit\n";
}

std::string SimVersion(const std::string& program) {
    return program + " " + VEXLO_VERSION + "\n";
}

int RunSimulator(const SimSettings& settings, std::ostream& out, std::ostream& err,
                 const std::atomic<bool>* stop, const std::string& program) {
    BlockedStopSignals signals;  // before the line's thread starts, so that it inherits the mask
    // Declared after signals and so destroyed before it: the stop signals stay blocked until the
    // line is gone, on the early returns too.
    SimLine line(settings.line);
    if (!settings.identification.empty()) {
        line.SetIdentification(settings.identification);
    }
    // Everything is set before Start, so that the first request already meets the chosen ignition
    // and faults.
    line.SetIgnition(settings.ignition);
    line.SetFaults(settings.faults);
    if (!line.Start()) {
        err << program << ": cannot start the simulated controller: " << line.LastError()
            << std::endl;
        return 1;
    }
    std::string shownPath = line.DevicePath();
    out << shownPath << std::endl;

    // Empty while the line runs; otherwise the moment this loop first saw it stopped.
    std::optional<std::chrono::steady_clock::time_point> hungUpAt;
    // The wait is also the loop's pause, up to 100 ms a turn. stop may be null, hence the test
    // before it is read.
    while (!signals.Wait() && !(stop && *stop)) {
        if (line.IsRunning()) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        // The first turn that finds the line stopped only notes the time. A later turn restarts it
        // once a full second has passed, so with turns of 100 ms the restart comes after about 1
        // to 1.1 s.
        if (!hungUpAt) {
            hungUpAt = now;
        } else if (now - *hungUpAt >= kReplugDelay) {
            // Cleared so that the next hang-up is given a second of its own.
            hungUpAt.reset();
            if (!line.Start()) {
                err << program << ": cannot restart the simulated controller: " << line.LastError()
                    << std::endl;
                return 1;
            }
            if (line.DevicePath() != shownPath) {
                shownPath = line.DevicePath();
                out << shownPath << std::endl;
            }
        }
    }
    line.Stop();
    return 0;
}

int SimMain(int argc, char** argv, const std::string& program) {
    SimSettings settings;
    std::string error;
    if (!ParseSimOptions(argc, argv, settings, error)) {
        std::cerr << program << ": " << error << "\nTry '" << program
                  << " --help' for more information." << std::endl;
        return 2;
    }
    // Help is tested first, so it wins when both options are given.
    if (settings.showHelp) {
        std::cout << SimUsage(program) << std::flush;
        return 0;
    }
    if (settings.showVersion) {
        std::cout << SimVersion(program) << std::flush;
        return 0;
    }
    // No stop flag is passed, so here only a signal or a failed start ends the run.
    return RunSimulator(settings, std::cout, std::cerr, nullptr, program);
}

}  // namespace vexlo
