// The parts of vexlo run in-process: how replies are judged, names found, settings files read,
// command lines parsed and texts written; and RunCli where the executable cannot be steered
// (a terminal on stdout or stderr, the COM numbering).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "CliApp.h"
#include "CommandLine.h"
#include "ComPorts.h"
#include "DeviceSession.h"
#include "LocalTime.h"
#include "OutputTable.h"
#include "ParamLookup.h"
#include "ReplyJudge.h"
#include "SettingsFile.h"
#include "SimLine.h"
#include "TextEncoding.h"
#include "VexloMessage.h"

namespace vexlo {
namespace {

VexloMessage Frame(std::vector<uint8_t> bytes, bool fixChecksum = true)
{
    if (fixChecksum) {
        bytes.push_back(0);
        VexloMessage draft(bytes.data(), static_cast<uint32_t>(bytes.size()));
        bytes.back() = draft.Checksum();
    }
    return VexloMessage(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(ReplyJudgeTest, JudgesInTheWindowsOrder)
{
    using Kind = JudgedReply::Kind;
    std::vector<uint8_t> identify = {0x3F, 0x00};
    for (char c : std::string("Vexlo\0rest12345", 16)) identify.push_back(static_cast<uint8_t>(c));
    const struct {
        const char* name;
        VexloMessage message;
        Kind kind;
        std::string failure;
        int address;
    } cases[] = {
        {"empty message", VexloMessage(nullptr, 0), Kind::Ignored, "", -1},
        {"not connected", VexloMessage(uint8_t{NotConnected}), Kind::NotConnected, "Device not connected!", -1},
        {"not responding", VexloMessage(uint8_t{NotResponding}), Kind::NotResponding,
         "Device not responding (timeout)!", -1},
        {"unknown status", VexloMessage(uint8_t{7}), Kind::Ignored, "", -1},
        {"error reply", Frame({0xFF, 0x00, 0x00, 0x03}), Kind::DeviceError, "Device: Invalid SET EEPROM Message!", -1},
        {"error reply with a bad checksum is still worded by its code", Frame({0xFF, 0, 0, 0x07, 0x00}, false),
         Kind::DeviceError, "Device: Unknown error (07)!", -1},
        {"short error reply reads code ff", Frame({0xFF, 0x00}, false), Kind::DeviceError,
         "Device: Unknown error (ff)!", -1},
        {"bad checksum", Frame({0x07, 0x00, 0x00, 0x78, 0x81}, false), Kind::BadChecksum, "Wrong checksum!", -1},
        {"eeprom read answer", Frame({0x07, 0x01, 0x00, 0x78}), Kind::Eeprom, "", 7},
        {"eeprom write answer has bit 7", Frame({0x87, 0x01, 0x00, 0x78}), Kind::Eeprom, "", 7},
        {"ram reply", Frame({0x43, 0x01, 0x00, 0xA9}), Kind::Ram, "", 3},
        {"identify", Frame(identify), Kind::Identify, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JudgedReply reply = JudgeReply(c.message);
        EXPECT_EQ(reply.kind, c.kind);
        EXPECT_EQ(FailureText(reply), c.failure);
        if (c.kind == Kind::Eeprom || c.kind == Kind::Ram) {
            EXPECT_EQ(reply.address, c.address);
        }
        if (c.kind == Kind::Identify) {
            EXPECT_EQ(reply.text, "Vexlo") << "a zero byte ends the identification";
        }
    }
}

TEST(ParamLookupTest, ExactNamesThenUnambiguousPrefixes)
{
    using Kind = ParamLookupResult::Kind;
    const struct {
        const char* name;
        const char* text;
        bool prefixAllowed;
        Kind kind;
        const char* found;  // the name found, or the first candidate
    } cases[] = {
        {"exact", "Hard-off MODE 2", true, Kind::Found, "Hard-off MODE 2"},
        {"exact in another case", "hard-off mode 2", false, Kind::Found, "Hard-off MODE 2"},
        {"unique prefix", "thump", true, Kind::Found, "THUMP Timeout"},
        {"name with quotes", "PWRSW \"push-down\" time", false, Kind::Found, "PWRSW \"push-down\" time"},
        {"prefix of several", "Delay between", true, Kind::Ambiguous, "Delay between ON try-outs"},
        {"prefix where none is allowed", "thump", false, Kind::Unknown, ""},
        {"unlisted", "ignition debounce", true, Kind::NotListed, ""},
        {"unlisted prefix is unknown", "Ignition D", true, Kind::Unknown, ""},
        {"empty", "", true, Kind::Unknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParamLookupResult result = LookupParam(c.text, c.prefixAllowed);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Kind::Found) {
            EXPECT_EQ(ParamName(result.rowIndex), c.found);
        } else if (c.kind == Kind::Ambiguous) {
            ASSERT_EQ(result.candidates.size(), 2u);
            EXPECT_EQ(ParamName(result.candidates.front()), c.found);
        }
    }
}

TEST(SettingsFileTest, NameIsEverythingBeforeTheLastSeparator)
{
    std::istringstream in(
        "\xEF\xBB\xBF  # comment after blanks\n"
        "PWRSW \"push-down\" time = 500\n"
        "  Off-delay MODE 0 =  01:00:00 \t\r\n"
        "Max. allowed VIN voltage = = 14.05\n"
        "\n"
        "Delay before PSU startup = \n");
    const ParsedSettings parsed = ParseSettingsFile(in);
    ASSERT_EQ(parsed.problems.size(), 2u);
    EXPECT_EQ(parsed.problems[0].line, 4) << "'Max. allowed VIN voltage =' is no name";
    EXPECT_EQ(parsed.problems[1].line, 6) << "an empty value would silently write 0";
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(ParamName(parsed.entries[0].rowIndex), "PWRSW \"push-down\" time");
    EXPECT_EQ(parsed.entries[0].value.low, 50);
    EXPECT_EQ(parsed.entries[1].line, 3);
    EXPECT_EQ(parsed.entries[1].valueText, "01:00:00") << "blanks around the value are no part of it";
}

TEST(SettingsFileTest, ValuesAreCheckedAsTheWindowChecksThem)
{
    std::istringstream in(
        "Off-delay MODE 0 = 1:00:00\n"     // seven characters
        "Hard-off MODE 0 = 17:59:59\n"
        "Hard-off MODE 1 = 18:00:00\n"
        "THUMP Timeout = 1e999\n"
        "Ignition HIGH limit = 1e300\n"   // saturates
        "Min. limit for 5V = abc\n");     // no number: the window would write 0
    const ParsedSettings parsed = ParseSettingsFile(in);
    ASSERT_EQ(parsed.problems.size(), 4u);
    EXPECT_EQ(parsed.problems[0].line, 1);
    EXPECT_EQ(parsed.problems[0].text, "Invalid or too big value! ('1:00:00' for Off-delay MODE 0)");
    EXPECT_EQ(parsed.problems[1].line, 3);
    EXPECT_EQ(parsed.problems[2].line, 4);
    EXPECT_EQ(parsed.problems[3].line, 6);
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(RawOf(parsed.entries[0].rowIndex, parsed.entries[0].value), 64799u);
    EXPECT_EQ(RawOf(parsed.entries[1].rowIndex, parsed.entries[1].value), 255u);
}

TEST(SettingsFileTest, DumpMarksAValueThatCannotBeWrittenBack)
{
    const int row = LookupParam("Off-delay MODE 0", false).rowIndex;
    std::ostringstream out;
    WriteSettingsFile(out, {"vexlo 1", "Unit", "today"},
                      {ParamReading{row, 0x0E, 0x10}, ParamReading{row, 0xFF, 0xFF}});
    const std::string text = out.str();
    EXPECT_NE(text.find("\nOff-delay MODE 0 = 01:00:00\n"), std::string::npos);
    EXPECT_NE(text.find("cannot be written back as it is.\nOff-delay MODE 0 = 18:12:15\n"), std::string::npos)
        << text;
}

TEST(CommandLineTest, ReadsOptionsBeforeAndAfterTheCommand)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* environmentPort;
        std::function<void(const CommandLine&)> check;
    } cases[] = {
        {"defaults", {"list"}, nullptr,
         [](const CommandLine& l) {
             EXPECT_EQ(l.port, "auto");
             EXPECT_EQ(l.highestPort, 10);
             EXPECT_FALSE(l.format);
         }},
        {"port from the environment", {"list"}, "/dev/ttyUSB3", [](const CommandLine& l) { EXPECT_EQ(l.port, "/dev/ttyUSB3"); }},
        {"option beats the environment", {"-p", "4", "list"}, "/dev/ttyUSB3", [](const CommandLine& l) { EXPECT_EQ(l.port, "4"); }},
        {"options after the command", {"get", "pwrsw", "--format=json", "-q"}, nullptr,
         [](const CommandLine& l) {
             EXPECT_EQ(l.format, OutputFormat::Json);
             EXPECT_TRUE(l.quiet);
             EXPECT_EQ(l.arguments, std::vector<std::string>{"pwrsw"});
         }},
        {"negative value is an operand", {"set", "max. allowed", "-5"}, nullptr,
         [](const CommandLine& l) { EXPECT_EQ(l.arguments, (std::vector<std::string>{"max. allowed", "-5"})); }},
        {"after -- everything is an operand", {"set", "--", "--x", "-q"}, nullptr,
         [](const CommandLine& l) {
             EXPECT_EQ(l.arguments, (std::vector<std::string>{"--x", "-q"}));
             EXPECT_FALSE(l.quiet);
         }},
        {"monitor options", {"monitor", "-i", "0.5", "--count", "3"}, nullptr,
         [](const CommandLine& l) {
             EXPECT_DOUBLE_EQ(l.intervalSeconds, 0.5);
             EXPECT_EQ(l.count, 3);
         }},
        {"simulate keeps its own options", {"-q", "simulate", "--silent", "--port", "x"}, nullptr,
         [](const CommandLine& l) { EXPECT_EQ(l.passThrough, (std::vector<std::string>{"--silent", "--port", "x"})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLineResult result = ParseCommandLine(c.args, c.environmentPort);
        ASSERT_EQ(result.error, "");
        c.check(result.commandLine);
    }
}

TEST(CommandLineTest, RefusesBadOptionValues)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"format", {"list", "--format", "xml"}, "invalid --format 'xml': give text, tsv, csv or json"},
        {"highest", {"--highest", "0", "identify"}, "invalid --highest '0': give a port number from 1 to 256"},
        {"interval", {"monitor", "-i", "0"}, "invalid --interval '0': give seconds from 0.1 to 86400"},
        {"count", {"monitor", "-c", "x"}, "invalid --count 'x': give a whole number of polls, 1 or more"},
        {"missing value", {"get", "--port"}, "option '--port' needs a value"},
        {"value for a flag", {"get", "--all=yes"}, "option '--all' takes no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseCommandLine(c.args, nullptr).error, c.error);
    }
}

TEST(PortChoiceTest, NumbersPathsAndAuto)
{
    using Kind = PortChoice::Kind;
    const struct {
        const char* text;
        std::optional<Kind> kind;
        int number;
    } cases[] = {
        {"auto", Kind::Auto, 0}, {"AUTO", Kind::Auto, 0},      {"3", Kind::Number, 3},
        {"com12", Kind::Number, 12}, {"/dev/ttyUSB0", Kind::Path, 0}, {"0", std::nullopt, 0},
        {"-1", std::nullopt, 0},   {"3x", std::nullopt, 0},     {"COM", std::nullopt, 0},
        {"", std::nullopt, 0},     {R"(\\.\COM12)", Kind::Number, 12}, {R"(\\.\com3)", Kind::Number, 3},
        {R"(\\.\)", std::nullopt, 0}, {R"(\\.\COMx)", std::nullopt, 0}, {R"(\\.\12)", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<PortChoice> choice = ParsePortChoice(c.text);
        ASSERT_EQ(choice.has_value(), c.kind.has_value());
        if (choice) {
            EXPECT_EQ(choice->kind, *c.kind);
            EXPECT_EQ(choice->number, c.number);
        }
    }
}

TEST(TextTest, EncodingAndQuoting)
{
    EXPECT_EQ(Cp1252ToUtf8("[\xB5s]"), "[\xC2\xB5s]");
    EXPECT_EQ(Cp1252ToUtf8("\x80\x81\x9F"), "\xE2\x82\xAC\xC2\x81\xC5\xB8");
    EXPECT_EQ(PrintableWin1252ToUtf8(std::string("a\x1B[2Jb\x7F", 7)), "a?[2Jb?");
    EXPECT_EQ(PrintableWin1252ToUtf8("\x80\x9D\xB5"), "\xE2\x82\xAC?\xC2\xB5") << "undefined bytes are C1 controls";
    EXPECT_EQ(Utf8Width("[\xC2\xB5s]"), 4u);
    EXPECT_EQ(CsvField("plain"), "plain");
    EXPECT_EQ(CsvField("a, b"), "\"a, b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("trailing "), "\"trailing \"");
    EXPECT_EQ(JsonQuote("a\"b\\c\x01"), "\"a\\\"b\\\\c\\u0001\"");
}

TEST(TextTest, AlignedTableCountsCharactersNotBytes)
{
    OutputTable table;
    table.columns = {{"A", "a"}, {"B", "b", true}};
    table.rows = {{"\xC2\xB5s", "1"}, {"xyz", "100"}};
    std::ostringstream out;
    WriteTable(out, table, OutputFormat::Text);
    EXPECT_EQ(out.str(), "A      B\n\xC2\xB5s     1\nxyz  100\n");
}

// RunCli with streams that claim to be terminals, and the COM numbering mapped in-process.
class RunCliTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
        m_emptySysfs = testing::TempDir() + "vexlo-cli-sysfs-" + std::to_string(getpid());
        mkdir(m_emptySysfs.c_str(), 0700);
        SetComPortSysfsRoot(m_emptySysfs);
        MapComPort(1, m_sim.DevicePath());
    }
    void TearDown() override
    {
        MapComPort(1, "");
        SetComPortSysfsRoot("/sys/class/tty");
        rmdir(m_emptySysfs.c_str());
    }

    int Run(const std::vector<std::string>& args, bool terminal)
    {
        m_out.str("");
        m_err.str("");
        CliStreams io{m_out, m_err, terminal, terminal};
        return RunCli(args, io);
    }

    SimLine m_sim{SimLine::Options{false, ""}};
    std::string m_emptySysfs;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(RunCliTest, PortsListsTheNumberingAndAutoFindsTheMappedController)
{
    ASSERT_EQ(Run({"ports", "--format", "tsv"}, false), 0) << m_err.str();
    EXPECT_EQ(m_out.str().rfind("COM1\t" + m_sim.DevicePath() + "\t", 0), 0u) << m_out.str();

    ASSERT_EQ(Run({"ports"}, true), 0) << m_err.str();
    EXPECT_EQ(m_out.str().rfind("PORT  DEVICE", 0), 0u) << "a terminal gets the aligned table";

    ASSERT_EQ(Run({"identify"}, false), 0) << m_err.str();
    EXPECT_EQ(m_out.str(), "COM1\tVexloSim v1.0.0 \n") << "auto scans and names the port found";

    ASSERT_EQ(Run({"--port", "com1", "get", "pwrsw", "-f", "csv"}, false), 0) << m_err.str();
    EXPECT_EQ(m_out.str().rfind("name,value,unit,raw\n", 0), 0u);
}

TEST_F(RunCliTest, ProgressLineOnlyOnATerminalForLongWork)
{
    SimLine timed;  // line timing on: a full read takes about two seconds
    ASSERT_TRUE(timed.Start()) << timed.LastError();
    ASSERT_EQ(Run({"--port", timed.DevicePath(), "get", "--all"}, true), 0) << m_err.str();
    EXPECT_NE(m_err.str().find("\r\033[KReading "), std::string::npos) << "progress drawn";
    EXPECT_EQ(m_err.str().substr(m_err.str().size() - 4), "\r\033[K") << "and cleared at the end";

    ASSERT_EQ(Run({"--port", timed.DevicePath(), "--quiet", "get", "--all"}, true), 0);
    EXPECT_EQ(m_err.str(), "") << "--quiet draws none";
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// The offset is worked out by hand (Windows' %z gives the zone's name); here it must agree with
// the C library's %z in zones east and west of UTC, with half hours, in and out of summer time.
TEST(LocalTimeTest, UtcOffsetAgreesWithTheCLibrary)
{
    const char* const zones[] = {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kolkata", "Pacific/Chatham"};
    const std::time_t moments[] = {0, 1704067200 /* January 2024 */, 1719792000 /* July 2024 */};
    const char* const saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (const std::time_t moment : moments) {
            SCOPED_TRACE(std::string(zone) + " at " + std::to_string(moment));
            const std::tm local = LocalTimeOf(moment);
            char expected[16];
            std::strftime(expected, sizeof expected, "%z", &local);
            EXPECT_EQ(UtcOffsetText(moment), expected);
        }
    }
    if (saved != nullptr) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace vexlo
