// The built vexlo driven as a program against the simulated controller on a pseudo-terminal
// (line timing off), named with --port PATH: every command's output in every format, the
// settings round trip, refusals that write nothing, verification, and the exit statuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "CliTestSupport.h"
#include "ParamTables.h"
#include "SimLine.h"
#include "VexloMessage.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::ForgetfulController;
using test::Lines;
using test::ProcessResult;
using test::RunVexlo;
using test::VexloProcess;

constexpr int kMaxVinAddress = 7;
constexpr int kOffDelayMode0Address = 40;
constexpr int kPushDownAddress = 16;
constexpr int kStartupDelayAddress = 3;

std::string TempPath(const std::string& name)
{
    return testing::TempDir() + "vexlo-cli-" + std::to_string(getpid()) + "-" + name;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Describe(const ProcessResult& r)
{
    return "exit " + std::to_string(r.exitStatus) + " signal " + std::to_string(r.signal) + "\n--- stdout\n" + r.out +
           "--- stderr\n" + r.err;
}

// Every EEPROM byte that a listed parameter occupies.
std::vector<int> ListedEepromAddresses()
{
    std::vector<int> addresses;
    for (const ParamDef& row : EepromParamTable) {
        if (IsSelectorRow(row)) {
            for (int i = 0; i < row.size; ++i) {
                addresses.push_back(row.address + i);
            }
        }
    }
    return addresses;
}

std::size_t WriteRequests(const SimLine& sim)
{
    std::size_t writes = 0;
    for (const SimRequest& request : sim.Requests()) {
        writes += (request.bytes[0] & kWriteFlag) && request.bytes[0] != kIdentifyCommand;
    }
    return writes;
}

class VexloCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
        m_sim.SetEeprom(kMaxVinAddress, 0x78);                                            // 14.05 V
        m_sim.SetEeprom(kOffDelayMode0Address, 0x0E);                                     // 01:00:00
        m_sim.SetEeprom(kOffDelayMode0Address + 1, 0x10);
        m_sim.SetEeprom(kPushDownAddress, 0x01);                                          // 5000 ms
        m_sim.SetEeprom(kPushDownAddress + 1, 0xF4);
    }

    // The arguments with --port naming the simulator put in front.
    std::vector<std::string> On(const SimLine& sim, std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--port", sim.DevicePath()});
        return args;
    }
    std::vector<std::string> On(std::vector<std::string> args) const { return On(m_sim, std::move(args)); }

    SimLine m_sim{SimLine::Options{false, ""}};
};

struct OutputCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
};

void ExpectOutputs(const std::vector<std::string>& prefix, const std::vector<OutputCase>& cases,
                   const std::function<std::vector<std::string>(std::vector<std::string>)>& on)
{
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = prefix;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunVexlo(on(args));
        EXPECT_EQ(r.exitStatus, 0) << Describe(r);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "") << "a program's stderr stays clean on success";
    }
}

TEST_F(VexloCommandTest, GetShowsValuesAsTheWindowDoesInEachFormat)
{
    const std::vector<OutputCase> cases = {
        {"piped output is tab-separated without a header", {},
         "Max. allowed VIN voltage\t14.05\t[V]\t78\n"
         "Off-delay MODE 0\t01:00:00\t[hh:mm:ss]\t0E 10\n"
         "PWRSW \"push-down\" time\t5000\t[ms]\t01 F4\n"},
        {"aligned text", {"--format", "text"},
         "NAME                         VALUE  UNIT        RAW\n"
         "Max. allowed VIN voltage     14.05  [V]         78\n"
         "Off-delay MODE 0          01:00:00  [hh:mm:ss]  0E 10\n"
         "PWRSW \"push-down\" time        5000  [ms]        01 F4\n"},
        {"csv quotes the name with quotes", {"--format=csv"},
         "name,value,unit,raw\n"
         "Max. allowed VIN voltage,14.05,[V],78\n"
         "Off-delay MODE 0,01:00:00,[hh:mm:ss],0E 10\n"
         "\"PWRSW \"\"push-down\"\" time\",5000,[ms],01 F4\n"},
        {"json escapes the quotes", {"-f", "json"},
         "[\n"
         "  {\"name\": \"Max. allowed VIN voltage\", \"value\": \"14.05\", \"unit\": \"[V]\", \"raw\": \"78\"},\n"
         "  {\"name\": \"Off-delay MODE 0\", \"value\": \"01:00:00\", \"unit\": \"[hh:mm:ss]\", \"raw\": \"0E 10\"},\n"
         "  {\"name\": \"PWRSW \\\"push-down\\\" time\", \"value\": \"5000\", \"unit\": \"[ms]\", \"raw\": \"01 F4\"}\n"
         "]\n"},
    };
    // Full name, a prefix in another case, and an exact name in another case.
    ExpectOutputs({"get", "Max. allowed VIN voltage", "off-delay mode 0", "pwrsw"}, cases,
                  [&](std::vector<std::string> a) { return On(std::move(a)); });
}

TEST_F(VexloCommandTest, GetAllReadsEveryListedParameterInTableOrder)
{
    const ProcessResult r = RunVexlo(On({"get", "--all"}));
    ASSERT_EQ(r.exitStatus, 0) << Describe(r);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines.front().substr(0, lines.front().find('\t')), "Ignition HIGH limit");
    EXPECT_EQ(lines.back().substr(0, lines.back().find('\t')), "Hard-off MODE 4");
    EXPECT_EQ(lines[6], "Max. allowed VIN voltage\t14.05\t[V]\t78");
    // One identify and one read per parameter; nothing written.
    EXPECT_EQ(m_sim.RequestCount(), 31u);
    EXPECT_EQ(WriteRequests(m_sim), 0u);
}

TEST_F(VexloCommandTest, IdentifyShowsTheIdentificationInUtf8)
{
    m_sim.SetIdentification("Bench \xB5Unit 42  ");  // Windows-1252 micro sign
    const std::string path = m_sim.DevicePath();
    const std::vector<OutputCase> cases = {
        {"tsv", {}, path + "\tBench \xC2\xB5Unit 42  \n"},
        {"csv keeps the trailing blanks in quotes", {"--format", "csv"},
         "port,identification\n" + path + ",\"Bench \xC2\xB5Unit 42  \"\n"},
        {"json", {"--format", "json"},
         "[\n  {\"port\": \"" + path + "\", \"identification\": \"Bench \xC2\xB5Unit 42  \"}\n]\n"},
    };
    ExpectOutputs({"identify"}, cases, [&](std::vector<std::string> a) { return On(std::move(a)); });
}

TEST_F(VexloCommandTest, ListNeedsNoDevice)
{
    const ProcessResult tsv = RunVexlo({"--port", "/nonexistent/tty", "list"});
    ASSERT_EQ(tsv.exitStatus, 0) << Describe(tsv);
    const std::vector<std::string> lines = Lines(tsv.out);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[14], "PWRSW \"push-down\" time\t[ms]\tHow long the ON/OFF button is pressed down");
    EXPECT_EQ(lines[15], "Try to turn ON the PSU for N time\ttry-outs\t"
                         "Startup RETRY number (try n time to startup the motherboard)");

    const ProcessResult csv = RunVexlo({"list", "--format", "csv"});
    ASSERT_EQ(csv.exitStatus, 0) << Describe(csv);
    EXPECT_EQ(Lines(csv.out)[0], "name,unit,description");
    EXPECT_EQ(Lines(csv.out)[7], "Max. allowed VIN voltage,[V],\"Input voltage, HIGH SHUTDOWN treshold [29.86V]\"");
}

struct SetCase {
    const char* name;
    const char* param;
    const char* typed;
    int address;
    std::vector<uint8_t> stored;  // the EEPROM bytes afterwards
    std::string shown;            // the value the controller's answer shows
};

TEST_F(VexloCommandTest, SetWritesTheTypedValueAndShowsTheAnswer)
{
    const SetCase cases[] = {
        {"two decimals rounded to the raw step", "Max. allowed VIN voltage", "14.06", 7, {0x78}, "14.05"},
        {"too big saturates", "max. allowed", "100", 7, {0xFF}, "29.86"},
        {"negative becomes 0", "max. allowed", "-5", 7, {0x00}, "0.00"},
        {"duration", "Off-delay MODE 0", "01:30:00", 40, {0x15, 0x18}, "01:30:00"},
        {"scaled integer of two bytes", "THUMP", "1234", 14, {0x00, 0x7B}, "1230"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.ClearRequests();
        const ProcessResult r = RunVexlo(On({"set", c.param, c.typed}));
        EXPECT_EQ(r.exitStatus, 0) << Describe(r);
        const std::vector<std::string> fields = Lines(r.out).empty() ? std::vector<std::string>() : Lines(r.out);
        ASSERT_EQ(fields.size(), 1u) << r.out;
        EXPECT_NE(fields[0].find("\t" + c.shown + "\t"), std::string::npos) << fields[0];
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            EXPECT_EQ(m_sim.Eeprom(c.address + static_cast<int>(i)), c.stored[i]) << "byte " << i;
        }
        EXPECT_EQ(WriteRequests(m_sim), 1u);
    }
}

TEST_F(VexloCommandTest, SetRefusesWhatTheWindowRefusesAndSendsNothing)
{
    const struct {
        const char* name;
        const char* param;
        const char* typed;
    } cases[] = {
        {"seven characters", "Off-delay MODE 0", "1:00:00"},
        {"eighteen hours", "Off-delay MODE 0", "18:00:00"},
        {"minutes out of range", "Hard-off MODE 2", "00:60:00"},
        {"range error", "max. allowed", "1e999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.ClearRequests();
        const ProcessResult r = RunVexlo(On({"set", c.param, c.typed}));
        EXPECT_EQ(r.exitStatus, 5) << Describe(r);
        EXPECT_EQ(r.err, "vexlo: Invalid or too big value!\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(m_sim.RequestCount(), 0u) << "the port is not even opened";
    }
}

TEST(VexloVerifyTest, SetAndLoadReportAControllerThatStoresSomethingElse)
{
    ForgetfulController controller;
    ASSERT_TRUE(controller.Start());
    const ProcessResult set = RunVexlo({"--port", controller.DevicePath(), "set", "Delay before PSU startup", "7"});
    EXPECT_EQ(set.exitStatus, 6) << Describe(set);
    EXPECT_EQ(set.out, "Delay before PSU startup\t6\t[s]\t06\n") << "the answer is what is shown";
    EXPECT_EQ(set.err, "vexlo: Delay before PSU startup: sent 7 [s] (raw 07), the controller stored 6 [s] (raw 06)\n");

    const std::string file = TempPath("forgetful.txt");
    WriteFile(file, "Delay before PSU startup = 7\nMax. allowed VIN voltage = 0\n");
    const ProcessResult load = RunVexlo({"--port", controller.DevicePath(), "load", file});
    EXPECT_EQ(load.exitStatus, 6) << Describe(load);
    // The controller holds 0 everywhere, so the second line asks for no write.
    EXPECT_EQ(load.out, "Delay before PSU startup\t0\t6\t[s]\n");
    EXPECT_NE(load.err.find("Delay before PSU startup: sent 7 [s] (raw 07), the controller stored 6 [s] (raw 06)"),
              std::string::npos) << load.err;
    EXPECT_EQ(controller.WriteCount(), 2);
    std::remove(file.c_str());
}

TEST_F(VexloCommandTest, DumpThenLoadMakesASecondControllerEqual)
{
    SimLine other{SimLine::Options{false, ""}};
    ASSERT_TRUE(other.Start()) << other.LastError();
    const std::vector<int> addresses = ListedEepromAddresses();
    for (int address : addresses) {
        // Low byte changed by one step everywhere; high bytes of durations kept below 18 hours.
        other.SetEeprom(address, static_cast<uint8_t>(m_sim.Eeprom(address) ^ 0x01));
    }

    const std::string file = TempPath("settings.txt");
    const ProcessResult dump = RunVexlo(On({"dump", file}));
    ASSERT_EQ(dump.exitStatus, 0) << Describe(dump);
    EXPECT_EQ(dump.out, "");
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("# Controller: VexloSim v1.0.0 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# How long the ON/OFF button is pressed down [ms]\nPWRSW \"push-down\" time = 5000\n"),
              std::string::npos) << text;

    const ProcessResult load = RunVexlo(On(other, {"load", file}));
    ASSERT_EQ(load.exitStatus, 0) << Describe(load);
    EXPECT_EQ(Lines(load.out).size(), 30u) << "every parameter differed";
    EXPECT_NE(load.out.find("Max. allowed VIN voltage\t14.17\t14.05\t[V]\n"), std::string::npos) << load.out;
    for (int address : addresses) {
        EXPECT_EQ(other.Eeprom(address), m_sim.Eeprom(address)) << "address " << address;
    }

    // Loaded again, nothing differs: nothing is written and nothing reported.
    other.ClearRequests();
    const ProcessResult again = RunVexlo(On(other, {"load", file}));
    EXPECT_EQ(again.exitStatus, 0) << Describe(again);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(WriteRequests(other), 0u);
    std::remove(file.c_str());
}

TEST_F(VexloCommandTest, DumpWithoutFileWritesToStdout)
{
    const ProcessResult r = RunVexlo(On({"dump"}));
    ASSERT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.out.rfind("# Vexlo controller settings, written by vexlo ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nOff-delay MODE 0 = 01:00:00\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n# Date: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\n")));
}

TEST_F(VexloCommandTest, LoadRefusesABadFileAndWritesNothing)
{
    const std::string file = TempPath("bad.txt");
    WriteFile(file,
              "# a comment\n"
              "\n"
              "Max. allowed VIN voltage = 12.00\n"
              "Off-delay MODE 0 = 1:00:00\n"
              "No such thing = 3\n"
              "Ignition Debounce = 20\n"
              "just text\n"
              "max. allowed vin voltage = 13\n"
              "Max. = 13\n");
    m_sim.ClearRequests();
    const ProcessResult r = RunVexlo(On({"load", file}));
    EXPECT_EQ(r.exitStatus, 5) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vexlo: " + file + ":4: Invalid or too big value! ('1:00:00' for Off-delay MODE 0)\n"
              "vexlo: " + file + ":5: unknown parameter 'No such thing' (see 'vexlo list')\n"
              "vexlo: " + file + ":6: parameter 'Ignition Debounce' cannot be read or written\n"
              "vexlo: " + file + ":7: expected 'name = value'\n"
              "vexlo: " + file + ":8: 'max. allowed vin voltage' is already set on line 3\n"
              "vexlo: " + file + ":9: unknown parameter 'Max.' (see 'vexlo list')\n"
              "vexlo: " + file + ": 6 errors; nothing was written\n");
    EXPECT_EQ(WriteRequests(m_sim), 0u);
    EXPECT_EQ(m_sim.Eeprom(kMaxVinAddress), 0x78);
    std::remove(file.c_str());
}

TEST_F(VexloCommandTest, LoadDryRunShowsWhatWouldChangeAndWritesNothing)
{
    m_sim.SetEeprom(kStartupDelayAddress, 3);
    const std::string input =
        "\xEF\xBB\xBF# written by hand, with a byte-order mark and CRLF line ends\r\n"
        "Delay before PSU startup = 7\r\n"
        "Max. allowed VIN voltage = 14.05  \r\n";  // the value it holds already
    m_sim.ClearRequests();
    const ProcessResult r = RunVexlo(On({"load", "-", "--dry-run", "--format", "csv"}), input);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.out, "name,old,new,unit\nDelay before PSU startup,3,7,[s]\n");
    EXPECT_EQ(WriteRequests(m_sim), 0u);
    EXPECT_EQ(m_sim.Eeprom(kStartupDelayAddress), 3);
}

class VexloMonitorTest : public VexloCommandTest {
protected:
    void SetUp() override
    {
        VexloCommandTest::SetUp();
        m_sim.SetReadingsFrozen(true);
        m_sim.SetRam(0, 0x78);  // VIN 14.05
        m_sim.SetRam(1, 0x70);  // IGN 13.12
        m_sim.SetRam(2, 0x80);  // 5 V 5.00
        m_sim.SetRam(3, 0xA9);  // 3.3 V 3.30
    }
};

TEST_F(VexloMonitorTest, PrintsOneLinePerPollInEachFormat)
{
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";
    const struct {
        const char* name;
        std::vector<std::string> format;
        std::string header;  // empty: none
        std::string line;    // a regular expression
    } cases[] = {
        {"csv with a header when piped", {}, "time,vin,ign,rail_5v,rail_3v3", stamp + ",14.05,13.12,5.00,3.30"},
        {"aligned text", {"--format", "text"}, "TIME                             VIN    IGN     5V   3.3V",
         stamp + "  14.05  13.12   5.00   3.30"},
        {"tsv", {"--format", "tsv"}, "", stamp + "\t14.05\t13.12\t5.00\t3.30"},
        {"json lines", {"--format", "json"}, "",
         "\\{\"time\": \"" + stamp + R"(", "vin": "14.05", "ign": "13.12", "rail_5v": "5.00", "rail_3v3": "3.30"\})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"monitor", "--count", "3", "--interval", "0.1"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        const ProcessResult r = RunVexlo(On(args));
        EXPECT_EQ(r.exitStatus, 0) << Describe(r);
        std::vector<std::string> lines = Lines(r.out);
        if (!c.header.empty()) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), c.header);
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), 3u) << r.out;
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_match(line, std::regex(c.line))) << line;
        }
    }
}

TEST_F(VexloMonitorTest, CtrlCEndsItCleanly)
{
    VexloProcess process(On({"monitor", "--interval", "0.1"}));
    ASSERT_TRUE(process.Started());
    ASSERT_TRUE(process.WaitForOutput([](const std::string& out) { return Lines(out).size() >= 3; }));
    process.Signal(SIGINT);
    const ProcessResult r = process.Finish();
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.back(), '\n') << "no half line";
    EXPECT_EQ(Lines(r.out).front(), "time,vin,ign,rail_5v,rail_3v3");
}

struct ExitCase {
    const char* name;
    std::function<void(SimFaults&)> faults;
    std::vector<std::string> args;  // "SIM" stands for the simulator's path
    int exitStatus;
    std::string errStart;  // what stderr begins with
};

TEST_F(VexloCommandTest, ExitStatusAndMessageForEachClassOfFailure)
{
    const auto none = [](SimFaults&) {};
    const ExitCase cases[] = {
        {"success", none, {"-p", "SIM", "identify"}, 0, ""},
        {"unknown command", none, {"-p", "SIM", "fetch"}, 2, "vexlo: unknown command 'fetch'\n"},
        {"unknown option", none, {"-p", "SIM", "get", "--everything"}, 2, "vexlo: unknown option '--everything'\n"},
        {"option of another command", none, {"-p", "SIM", "get", "--dry-run", "pwrsw"}, 2,
         "vexlo: unknown option '--dry-run' (it belongs to 'vexlo load')\n"},
        {"no command", none, {"-p", "SIM"}, 2, "vexlo: no command given\n"},
        {"get without names", none, {"-p", "SIM", "get"}, 2, "vexlo: name the parameters to read, or give --all\n"},
        {"ambiguous name", none, {"-p", "SIM", "get", "hard-off"}, 2,
         "vexlo: 'hard-off' is ambiguous; it could be:\n  Hard-off MODE 0\n"},
        {"unknown name", none, {"-p", "SIM", "get", "voltage"}, 2, "vexlo: unknown parameter 'voltage'"},
        {"unlisted parameter", none, {"-p", "SIM", "set", "Serial Bit Time", "1"}, 2,
         "vexlo: parameter 'Serial Bit Time' cannot be read or written\n"},
        {"port text that is no port", none, {"-p", "abc", "identify"}, 2, "vexlo: Wrong port!\n"},
        {"port 0", none, {"-p", "0", "identify"}, 2, "vexlo: Wrong port!\n"},
        {"refused value", none, {"-p", "SIM", "set", "off-delay mode 1", "99:00:00"}, 5,
         "vexlo: Invalid or too big value!\n"},
        {"missing device node", none, {"-p", "/nonexistent/ttyVEXLO", "identify"}, 3,
         "vexlo: /nonexistent/ttyVEXLO open failed!\n  "},
        {"COM number with no device", none, {"-p", "COM250", "get", "pwrsw"}, 3, "vexlo: COM250 open failed!\n  "},
        {"silent device", [](SimFaults& f) { f.silent = true; }, {"-p", "SIM", "identify"}, 3,
         "vexlo: Device not connected!\n"},
        {"replies with wrong checksums", [](SimFaults& f) { f.wrongChecksum = true; }, {"-p", "SIM", "identify"}, 3,
         "vexlo: Device not connected!\n"},
        {"line that never falls silent ends at the overall bound", [](SimFaults& f) { f.chatter = true; },
         {"-p", "SIM", "identify"}, 3, "vexlo: Device not connected!\n"},
        {"device that stops answering", [](SimFaults& f) { f.hangUpAfter = 2; }, {"-p", "SIM", "get", "pwrsw"}, 4,
         "vexlo: Device not responding (timeout)!\n"},
        {"error reply", [](SimFaults& f) { f.errorCode = 4; }, {"-p", "SIM", "get", "pwrsw"}, 4,
         "vexlo: Device: Invalid GET EEPROM Message!\n"},
        {"error reply of an unknown code", [](SimFaults& f) { f.errorCode = 7; }, {"-p", "SIM", "identify"}, 4,
         "vexlo: Device: Unknown error (07)!\n"},
        {"identify answered by another frame", [](SimFaults& f) { f.identifyAsFrame = true; },
         {"-p", "SIM", "identify"}, 4, "vexlo: Unexpected reply: 01 01 00 05 F8\n"},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimFaults faults;
        c.faults(faults);
        m_sim.SetFaults(faults);
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) {
            if (arg == "SIM") {
                arg = m_sim.DevicePath();
            }
        }
        const ProcessResult r = RunVexlo(args);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << Describe(r);
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << Describe(r);
        if (c.exitStatus != 0) {
            EXPECT_EQ(r.out, "");
        }
        // A fresh line for the next case: a hung-up line stays down, and bytes of a chattering
        // one wait unread in the terminal's buffer. Faults outlive a restart, so they go first.
        m_sim.SetFaults(SimFaults{});
        m_sim.Stop();
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
    }
}

TEST(VexloScanTest, NoControllerWithinTheHighestPortIsDeviceNotFound)
{
    // COM1 is whatever this machine's first serial port is; no controller sits there.
    const ProcessResult r = RunVexlo({"--highest", "1", "identify"});
    EXPECT_EQ(r.exitStatus, 3) << Describe(r);
    EXPECT_EQ(r.err, "vexlo: Device not found!\n");
}

TEST(VexloHelpTest, HelpVersionAndEachCommandsHelp)
{
    const ProcessResult main = RunVexlo({"--help"});
    EXPECT_EQ(main.exitStatus, 0);
    EXPECT_NE(main.out.find("Exit status:\n  0  success"), std::string::npos) << main.out;
    EXPECT_NE(main.out.find("  6  the controller stored a value other than the one written"), std::string::npos);

    for (const char* command : {"ports", "identify", "list", "get", "set", "dump", "load", "monitor", "help"}) {
        SCOPED_TRACE(command);
        const ProcessResult viaOption = RunVexlo({command, "--help"});
        const ProcessResult viaHelp = RunVexlo({"help", command});
        EXPECT_EQ(viaOption.exitStatus, 0);
        EXPECT_EQ(viaOption.out.rfind(std::string("Usage: vexlo ") + command, 0), 0u) << viaOption.out;
        EXPECT_EQ(viaHelp.out, viaOption.out);
    }
    const ProcessResult simulate = RunVexlo({"simulate", "--help"});
    EXPECT_EQ(simulate.exitStatus, 0);
    EXPECT_NE(simulate.out.find("vexlo simulate"), std::string::npos);

    const ProcessResult version = RunVexlo({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vexlo \\d+(\\.\\d+)*\n"))) << version.out;
}

TEST(VexloSimulateTest, ServesAControllerThatTheToolReads)
{
    const std::string link = TempPath("sim-link");
    VexloProcess simulator({"simulate", "--link", link, "--no-line-timing", "--id", "Simulated by CLI"});
    ASSERT_TRUE(simulator.Started());
    ASSERT_TRUE(simulator.WaitForOutput([&](const std::string& out) { return out.find('\n') != std::string::npos; }));
    const ProcessResult identify = RunVexlo({"--port", link, "identify", "--format", "tsv"});
    EXPECT_EQ(identify.exitStatus, 0) << Describe(identify);
    EXPECT_EQ(identify.out, link + "\tSimulated by CLI\n");
    simulator.Signal(SIGTERM);
    const ProcessResult end = simulator.Finish();
    EXPECT_EQ(end.exitStatus, 0) << Describe(end);
}

}  // namespace
}  // namespace vexlo
