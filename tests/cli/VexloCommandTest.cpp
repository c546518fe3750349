// The built vexlo driven as a program against the simulated controller on a pseudo-terminal
// (line timing off), named with --port PATH: every command's output in every format, the
// settings round trip, refusals that write nothing, verification, and the exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "../sim/JudgedTries.h"
#include "CliTestSupport.h"
#include "ExitStatus.h"
#include "ParamTables.h"
#include "SimLine.h"
#include "VexloComm.h"
#include "VexloMessage.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::ForgetfulController;
using test::Lines;
using test::ProcessResult;
using test::RunJudged;
using test::RunVexlo;
using test::SimWatch;
using test::TryLateness;
using test::VexloProcess;

// EEPROM addresses of the parameters that the tests set up or look at. The off-delay and the
// push-down time take two bytes each, the high byte first, so their second byte is at the address
// plus one.
constexpr int kMaxVinAddress = 7;
constexpr int kOffDelayMode0Address = 40;
constexpr int kPushDownAddress = 16;
constexpr int kStartupDelayAddress = 3;

// Only makes up the path; nothing is created. The process number in it keeps tests that run side
// by side in processes of their own from using each other's files.
std::string TempPath(const std::string& name) {
    return testing::TempDir() + "vexlo-cli-" + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened reads as empty text, so a missing dump shows as a failed comparison
// and not as an exception.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The temporary stream is closed at the end of the statement, so the text is complete before vexlo
// is started on the file. Binary mode keeps the bytes as given.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Attached to the checks so that a failure shows how the program ended and all that it printed,
// not only the one value that differed.
std::string Describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitStatus) + " signal " + std::to_string(r.signal) +
           "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// Every EEPROM byte that a listed parameter occupies.
std::vector<int> ListedEepromAddresses() {
    std::vector<int> addresses;
    for (const ParamDef& row : EepromParamTable) {
        if (IsSelectorRow(row)) {
            // A parameter of more than one byte adds each of its addresses: one of size 2 at
            // address 40 gives 40 and 41. Comparing bytes and not shown values also catches a
            // wrong low or high byte that rounding would hide.
            for (int i = 0; i < row.size; ++i) {
                addresses.push_back(row.address + i);
            }
        }
    }
    return addresses;
}

std::size_t WriteRequests(const SimLine& sim) {
    std::size_t writes = 0;
    for (const SimRequest& request : sim.Requests()) {
        // Adds 1 for a request whose first byte has the write flag. The identify command is left
        // out by its own value, since it changes nothing in the controller whatever bits its byte
        // has.
        writes += (request.bytes[0] & kWriteFlag) && request.bytes[0] != kIdentifyCommand;
    }
    return writes;
}

// Gives each test a simulator of its own with three known values in its EEPROM. The tests run the
// vexlo program on the simulator's device path, then look at the EEPROM and the recorded requests,
// so they check what reached the line as well as what was printed.
class VexloCommandTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test's body, so no test runs
        // without a simulator.
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
        // 0x78 is 120, and 120 steps of 0.1171 V are 14.052, shown as 14.05.
        m_sim.SetEeprom(kMaxVinAddress, 0x78);         // 14.05 V
        // 0x0E10 is 3600, the seconds of one hour.
        m_sim.SetEeprom(kOffDelayMode0Address, 0x0E);  // 01:00:00
        m_sim.SetEeprom(kOffDelayMode0Address + 1, 0x10);
        // 0x01F4 is 500, and in steps of 10 ms that is 5000 ms.
        m_sim.SetEeprom(kPushDownAddress, 0x01);  // 5000 ms
        m_sim.SetEeprom(kPushDownAddress + 1, 0xF4);
    }

    // The arguments with --port naming the simulator put in front.
    std::vector<std::string> On(const SimLine& sim, std::vector<std::string> args) const {
        // The two words go in front of the command, where vexlo takes them as well as after it.
        // args is a copy, so the caller's list stays as it is.
        args.insert(args.begin(), {"--port", sim.DevicePath()});
        return args;
    }
    // For the fixture's own simulator. Tests with a second one name it through the other overload.
    std::vector<std::string> On(std::vector<std::string> args) const {
        return On(m_sim, std::move(args));
    }

    // The false turns the line timing off, and the empty text asks for no link; the tests find the
    // device by DevicePath.
    SimLine m_sim{SimLine::Options{false, ""}};
};

// args are only the words that choose the format, added after the words all cases share. expected
// is the whole standard output.
struct OutputCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
};

// Runs one command once for each format and compares the output byte for byte. The function on
// puts the port in front; it is handed in because this is a free function and cannot call the
// fixture's On itself.
void ExpectOutputs(const std::vector<std::string>& prefix, const std::vector<OutputCase>& cases,
                   const std::function<std::vector<std::string>(std::vector<std::string>)>& on) {
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = prefix;
        // The format's options come after the names, so each case also shows that options are
        // accepted behind the other words.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunVexlo(on(args));
        EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "") << "a program's stderr stays clean on success";
    }
}

// The rows keep the order in which the names are given: their addresses are 7, 40 and 16, so
// sorting by address would move the last row up. The push-down name has quotes in it on purpose,
// as CSV doubles them and JSON puts a backslash before them.
TEST_F(VexloCommandTest, GetShowsValuesAsTheWindowDoesInEachFormat) {
    // clang-format off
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
    // clang-format on
    // Full name, a prefix in another case, and an exact name in another case.
    ExpectOutputs({"get", "Max. allowed VIN voltage", "off-delay mode 0", "pwrsw"}, cases,
                  [&](std::vector<std::string> a) { return On(std::move(a)); });
}

TEST_F(VexloCommandTest, GetAllReadsEveryListedParameterInTableOrder) {
    // The count of requests holds while the simulator answers in time (JudgedTries.h).
    RunJudged([&](TryLateness& lateness) {
        // Cleared inside the try, so that a try that is run again counts its requests from zero.
        m_sim.ClearRequests();
        // Lives until the end of the try, so it covers the whole run of the command.
        const SimWatch watch(lateness, m_sim);
        const ProcessResult r = RunVexlo(On({"get", "--all"}));
        ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
        const std::vector<std::string> lines = Lines(r.out);
        // The 30 parameters that can be selected. The table also has rows that cannot, such as
        // Ignition Debounce, and these must not appear.
        ASSERT_EQ(lines.size(), 30u);
        // The name is all that stands before the first tab.
        EXPECT_EQ(lines.front().substr(0, lines.front().find('\t')), "Ignition HIGH limit");
        EXPECT_EQ(lines.back().substr(0, lines.back().find('\t')), "Hard-off MODE 4");
        EXPECT_EQ(lines[6], "Max. allowed VIN voltage\t14.05\t[V]\t78");
        // One identify and one read per parameter; nothing written.
        EXPECT_EQ(m_sim.RequestCount(), 31u);
        EXPECT_EQ(WriteRequests(m_sim), 0u);
    });
}

// The controller sends one byte per character, and the micro sign B5 must come out as the two
// bytes C2 B5. The identification is 16 characters long, and its trailing blanks are shown as sent
// and not trimmed.
TEST_F(VexloCommandTest, IdentifyShowsTheIdentificationInUtf8) {
    m_sim.SetIdentification("Bench \xB5Unit 42  ");  // Windows-1252 micro sign
    const std::string path = m_sim.DevicePath();
    const std::vector<OutputCase> cases = {
        {"tsv", {}, path + "\tBench \xC2\xB5Unit 42  \n"},
        {"csv keeps the trailing blanks in quotes",
         {"--format", "csv"},
         "port,identification\n" + path + ",\"Bench \xC2\xB5Unit 42  \"\n"},
        {"json",
         {"--format", "json"},
         "[\n  {\"port\": \"" + path + "\", \"identification\": \"Bench \xC2\xB5Unit 42  \"}\n]\n"},
    };
    ExpectOutputs({"identify"}, cases,
                  [&](std::vector<std::string> a) { return On(std::move(a)); });
}

TEST_F(VexloCommandTest, ListNeedsNoDevice) {
    // The port named here does not exist, so a list that tried to open it would fail.
    const ProcessResult tsv = RunVexlo({"--port", "/nonexistent/tty", "list"});
    ASSERT_EQ(tsv.exitStatus, kExitOk) << Describe(tsv);
    const std::vector<std::string> lines = Lines(tsv.out);
    ASSERT_EQ(lines.size(), 30u);
    // The places pinned here are in table order, counted from 0. Output that is not a terminal has
    // no header by default, so index 14 is the fifteenth parameter.
    EXPECT_EQ(lines[14],
              "PWRSW \"push-down\" time\t[ms]\tHow long the ON/OFF button is pressed down");
    EXPECT_EQ(lines[15],
              "Try to turn ON the PSU for N time\ttry-outs\t"
              "Startup RETRY number (try n time to startup the motherboard)");

    const ProcessResult csv = RunVexlo({"list", "--format", "csv"});
    ASSERT_EQ(csv.exitStatus, kExitOk) << Describe(csv);
    EXPECT_EQ(Lines(csv.out)[0], "name,unit,description");
    // With the CSV header at index 0 the seventh parameter is at index 7, the one that get --all
    // shows at index 6. Its description is in quotes because it has a comma in it.
    EXPECT_EQ(Lines(csv.out)[7],
              "Max. allowed VIN voltage,[V],\"Input voltage, HIGH SHUTDOWN treshold [29.86V]\"");
}

struct SetCase {
    const char* name;
    const char* param;
    const char* typed;
    int address;
    std::vector<uint8_t> stored;  // the EEPROM bytes afterwards
    std::string shown;            // the value the controller's answer shows
    std::string note;             // the NOTE column, when the value shown is not the one typed
};

// The typed number is divided by the step and rounded to a whole raw value, which is held between
// 0 and the largest. 14.06 / 0.1171 is 120.07, so 120 (0x78) is stored; 100 would need 853, so 255
// (0xFF) is; 2505 / 10 is 250.5 and goes up to 251 (0xFB). A duration is stored in seconds:
// 01:30:00 is 5400, 0x1518.
TEST_F(VexloCommandTest, SetWritesTheTypedValueAndShowsTheAnswer) {
    // clang-format off
    const SetCase cases[] = {
        {"two decimals rounded to the raw step", "Max. allowed VIN voltage", "14.06", 7, {0x78}, "14.05",
         "14.06 becomes 14.05 (steps of 0.1171)"},
        {"the value shown as typed needs no note", "Max. allowed VIN voltage", "14.05", 7, {0x78}, "14.05", ""},
        {"trailing zeros and blanks around are the same number", "Max. allowed VIN voltage", " 14.050\t", 7, {0x78},
         "14.05", ""},
        {"too big saturates", "max. allowed", "100", 7, {0xFF}, "29.86", "100 becomes 29.86 (the largest it holds)"},
        {"negative becomes 0", "max. allowed", "-5", 7, {0x00}, "0.00", "-5 becomes 0.00 (the smallest it holds)"},
        {"duration", "Off-delay MODE 0", "01:30:00", 40, {0x15, 0x18}, "01:30:00", ""},
        {"duration of the largest", "Off-delay MODE 0", "17:59:59", 40, {0xFD, 0x1F}, "17:59:59", ""},
        {"scaled integer of two bytes", "THUMP", "2505", 14, {0x00, 0xFB}, "2510", "2505 becomes 2510 (steps of 10)"},
        {"whole number of more than eight characters", "THUMP", "000000012", 14, {0x00, 0x01}, "10",
         "000000012 becomes 10 (steps of 10)"},
    };
    // clang-format on
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The one write expected at the end of each case is counted from here.
        m_sim.ClearRequests();
        const ProcessResult r = RunVexlo(On({"set", c.param, c.typed}));
        EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        // The tabs on both sides make sure that the value fills its column, so 10 is not found
        // inside 2510.
        EXPECT_NE(lines[0].find("\t" + c.shown + "\t"), std::string::npos) << lines[0];
        // One column more than there are tabs. Name, value, unit and raw bytes make 4, and the
        // note is a fifth that is there only when the value shown is a different number from the
        // one typed; "14.050" shown as 14.05 has none.
        const std::size_t fields =
            static_cast<std::size_t>(std::count(lines[0].begin(), lines[0].end(), '\t')) + 1;
        if (c.note.empty()) {
            EXPECT_EQ(fields, 4u) << lines[0];
        } else {
            EXPECT_EQ(fields, 5u) << lines[0];
            EXPECT_EQ(lines[0].substr(lines[0].rfind('\t') + 1), c.note);
        }
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            EXPECT_EQ(m_sim.Eeprom(c.address + static_cast<int>(i)), c.stored[i]) << "byte " << i;
        }
        // A parameter of two bytes goes out in one request, so the controller does not hold half a
        // value between two writes.
        EXPECT_EQ(WriteRequests(m_sim), 1u);
    }

    // In aligned text the note has a heading of its own.
    const ProcessResult text = RunVexlo(On({"set", "THUMP", "2505", "--format", "text"}));
    EXPECT_EQ(text.out,
              "NAME           VALUE  UNIT  RAW    NOTE\n"
              "THUMP Timeout   2510  [ms]  00 FB  2505 becomes 2510 (steps of 10)\n");
}

// expected is a key, "number", "point" or "duration", that ExpectedText turns into the words of
// the message. The table serves set and load alike, so that the two cannot come to differ in what
// they refuse.
struct RefusedValueCase {
    const char* name;
    const char* param;
    const char* typed;
    const char* expected;  // what the message says a value must look like
};

// A value that is not wholly a number (or hh:mm:ss) is refused before the port is opened, with
// what is expected. Each was taken by the window's reading, most of them as something else.
const RefusedValueCase kRefusedValues[] = {
    {"letter before the number (the window writes 0)", "Max. allowed VIN voltage", "V30", "number"},
    {"letter before the digit", "Max. allowed VIN voltage", "x5", "number"},
    {"decimal comma (the window stores 9)", "Max. allowed VIN voltage", "9,5", "point"},
    {"decimal comma with a sign", "Max. allowed VIN voltage", "-0,5", "point"},
    {"unit after the number", "Max. allowed VIN voltage", "14.05V", "number"},
    {"unit after a blank", "Max. allowed VIN voltage", "14.05 V", "number"},
    {"exponent without digits", "Max. allowed VIN voltage", "1e", "number"},
    {"exponent", "THUMP Timeout", "1e3", "number"},
    {"two points", "THUMP Timeout", "1.2.3", "number"},
    {"two signs", "THUMP Timeout", "+-5", "number"},
    {"sign alone", "THUMP Timeout", "-", "number"},
    {"blanks only", "THUMP Timeout", "  ", "number"},
    {"blank inside", "THUMP Timeout", "25 05", "number"},
    {"one digit of hours", "Off-delay MODE 0", "1:00:00", "duration"},
    {"eighteen hours", "Off-delay MODE 0", "18:00:00", "duration"},
    {"minutes out of range", "Hard-off MODE 2", "00:60:00", "duration"},
    {"seconds out of range", "Hard-off MODE 2", "00:00:60", "duration"},
    {"no seconds", "Hard-off MODE 2", "01:30", "duration"},
    {"text after the duration", "Hard-off MODE 2", "01:30:00x", "duration"},
    {"blank in place of a digit (the window reads 01:02:03)", "Hard-off MODE 2", " 1:02:03",
     "duration"},
    {"seconds for a duration", "Hard-off MODE 2", "3600", "duration"},
};

std::string ExpectedText(const char* kind) {
    // As a std::string it is compared by its characters; comparing the char pointers themselves
    // would compare addresses.
    const std::string what = kind;
    if (what == "point") return "use '.' as the decimal point";
    if (what == "duration") return "a duration is hh:mm:ss, up to 17:59:59";
    // Reached by each key other than the two above, so a misspelt key in the table would ask for
    // this text and fail its case.
    return "give a number such as 12.5, with nothing before or after it";
}

TEST_F(VexloCommandTest, SetRefusesAValueThatIsNotWhollyANumberAndSendsNothing) {
    for (const RefusedValueCase& c : kRefusedValues) {
        SCOPED_TRACE(c.name);
        m_sim.ClearRequests();
        // The "--" ends the options, so that "-" and "-0,5" arrive as values and are judged as
        // numbers.
        const ProcessResult r = RunVexlo(On({"set", c.param, "--", c.typed}));
        EXPECT_EQ(r.exitStatus, kExitRefused) << Describe(r);
        EXPECT_EQ(r.err, "vexlo: Invalid or too big value! ('" + std::string(c.typed) + "' for " +
                             c.param + ": " + ExpectedText(c.expected) + ")\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(m_sim.RequestCount(), 0u) << "the port is not even opened";
    }
}

TEST_F(VexloCommandTest, LoadRefusesEveryValueThatSetRefusesAndWritesNothing) {
    for (const RefusedValueCase& c : kRefusedValues) {
        SCOPED_TRACE(c.name);
        const std::string file = TempPath("refused.txt");
        // The first line is good and the second is not. If load wrote line by line, the first
        // would already have been sent when the second was refused; the count of 0 requests rules
        // that out.
        WriteFile(file,
                  "Delay before PSU startup = 9\n" + std::string(c.param) + " = " + c.typed + "\n");
        m_sim.ClearRequests();
        const ProcessResult r = RunVexlo(On({"load", file}));
        EXPECT_EQ(r.exitStatus, kExitRefused) << Describe(r);
        // load drops the blanks around a value while it splits the line, so its message shows the
        // trimmed text: "  " becomes '' and " 1:02:03" becomes '1:02:03'. Both are refused all the
        // same.
        const std::string typed =
            std::regex_replace(std::string(c.typed), std::regex("^\\s+|\\s+$"), "");
        // One message for the bad line, then one that counts the errors and says that nothing was
        // written.
        EXPECT_EQ(r.err, "vexlo: " + file + ":2: Invalid or too big value! ('" + typed + "' for " +
                             c.param + ": " + ExpectedText(c.expected) + ")\nvexlo: " + file +
                             ": 1 error; nothing was written\n");
        EXPECT_EQ(m_sim.RequestCount(), 0u) << "the port is not even opened";
        std::remove(file.c_str());
    }
}

// The controller takes a write and answers with another value, here 6 for 7. Both commands must
// compare that answer with what they sent and end with kExitMismatch, instead of reporting the
// value they meant to store.
TEST(VexloVerifyTest, SetAndLoadReportAControllerThatStoresSomethingElse) {
    ForgetfulController controller;
    ASSERT_TRUE(controller.Start());
    const ProcessResult set =
        RunVexlo({"--port", controller.DevicePath(), "set", "Delay before PSU startup", "7"});
    EXPECT_EQ(set.exitStatus, kExitMismatch) << Describe(set);
    EXPECT_EQ(set.out, "Delay before PSU startup\t6\t[s]\t06\n") << "the answer is what is shown";
    // Standard output has what the controller holds; the value sent and the raw bytes of both are
    // in the message.
    EXPECT_EQ(set.err,
              "vexlo: Delay before PSU startup: sent 7 [s] (raw 07), the controller stored 6 [s] "
              "(raw 06)\n");

    const std::string file = TempPath("forgetful.txt");
    WriteFile(file, "Delay before PSU startup = 7\nMax. allowed VIN voltage = 0\n");
    const ProcessResult load = RunVexlo({"--port", controller.DevicePath(), "load", file});
    EXPECT_EQ(load.exitStatus, kExitMismatch) << Describe(load);
    // The controller holds 0 everywhere, so the second line asks for no write.
    EXPECT_EQ(load.out, "Delay before PSU startup\t0\t6\t[s]\n");
    EXPECT_NE(
        load.err.find(
            "Delay before PSU startup: sent 7 [s] (raw 07), the controller stored 6 [s] (raw 06)"),
        std::string::npos)
        << load.err;
    // Only the first line is written, by set and by load (once each, or again by the worker
    // when a loaded machine makes the answer late).
    const std::vector<int> written = controller.WrittenAddresses();
    // One write by set and one by load are the least there can be. A write sent again because of a
    // late answer adds to them, so the number is not pinned; the address is.
    EXPECT_GE(written.size(), 2u);
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](int address) {
        return address == kStartupDelayAddress;
    })) << "the second line asks for no write";
    std::remove(file.c_str());
}

TEST_F(VexloCommandTest, DumpThenLoadMakesASecondControllerEqual) {
    // Each command ends at the worker's sixth miss in a row, which a simulator kept waiting by a
    // busy machine can cause; such a try is run again (JudgedTries.h).
    RunJudged([&](TryLateness& lateness) {
        m_sim.ClearRequests();
        const SimWatch watchFirst(lateness, m_sim);
        // Made inside the try, so a repeated try begins with a controller that no earlier load has
        // changed.
        SimLine other{SimLine::Options{false, ""}};
        ASSERT_TRUE(other.Start()) << other.LastError();
        // Declared after the simulator it watches, so it is destroyed before it.
        const SimWatch watchSecond(lateness, other);
        const std::vector<int> addresses = ListedEepromAddresses();
        // Each listed byte gets its lowest bit flipped, so every parameter differs and load has to
        // write them all. The maximum voltage goes from 0x78 to 0x79, which is 121 steps of 0.1171
        // or 14.17; that is the old value looked for below.
        for (int address : addresses) {
            // Low byte changed by one step everywhere; high bytes of durations kept below 18 hours.
            other.SetEeprom(address, static_cast<uint8_t>(m_sim.Eeprom(address) ^ 0x01));
        }

        const std::string file = TempPath("settings.txt");
        const ProcessResult dump = RunVexlo(On({"dump", file}));
        ASSERT_EQ(dump.exitStatus, kExitOk) << Describe(dump);
        EXPECT_EQ(dump.out, "");
        const std::string text = ReadFile(file);
        // The blank before the line end belongs to the identification, which is 16 characters
        // long.
        EXPECT_NE(text.find("# Controller: VexloSim v1.0.0 \n"), std::string::npos) << text;
        // Each setting has its description and unit as a comment above it. The value alone follows
        // the name, so that load can read the line back.
        EXPECT_NE(
            text.find("\n# How long the ON/OFF button is pressed down [ms]\nPWRSW \"push-down\" "
                      "time = 5000\n"),
            std::string::npos)
            << text;

        const ProcessResult load = RunVexlo(On(other, {"load", file}));
        ASSERT_EQ(load.exitStatus, kExitOk) << Describe(load);
        EXPECT_EQ(Lines(load.out).size(), 30u) << "every parameter differed";
        EXPECT_NE(load.out.find("Max. allowed VIN voltage\t14.17\t14.05\t[V]\n"), std::string::npos)
            << load.out;
        // Compared byte by byte, as two raw values could be shown as the same rounded text.
        for (int address : addresses) {
            EXPECT_EQ(other.Eeprom(address), m_sim.Eeprom(address)) << "address " << address;
        }

        // Loaded again, nothing differs: nothing is written and nothing reported.
        other.ClearRequests();
        const ProcessResult again = RunVexlo(On(other, {"load", file}));
        EXPECT_EQ(again.exitStatus, kExitOk) << Describe(again);
        EXPECT_EQ(again.out, "");
        EXPECT_EQ(WriteRequests(other), 0u);
        std::remove(file.c_str());
    });
}

// dump FILE against what may already be at FILE, each in a folder of its own.
class VexloDumpTest : public VexloCommandTest {
protected:
    void SetUp() override {
        // The base class starts the simulator and sets its EEPROM. The order also means that no
        // folder is made when... the shown steps before it have not been run yet.
        VexloCommandTest::SetUp();
        // The counter gives each call a folder name of its own, also when DumpAfresh calls SetUp
        // again within one test.
        m_dir = TempPath("dump-" + std::to_string(++m_folders));
        std::filesystem::remove_all(m_dir);
        ASSERT_TRUE(std::filesystem::create_directory(m_dir));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string In(const std::string& name) const { return m_dir + "/" + name; }
    // Names in the folder, so that a left-over temporary file shows.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir)) {
            // Cuts off the folder's path and the slash after it, so a file in a folder below shows
            // as "sub/made.txt". The walk lists symbolic links by their own names.
            names.push_back(entry.path().string().substr(m_dir.size() + 1));
        }
        // The order in which a folder is listed is not defined, and the cases compare against
        // sorted names.
        std::sort(names.begin(), names.end());
        return names;
    }
    // One case of a table: a fresh folder and controller, then a dump to the file prepare gives.
    struct Dumped {
        std::string file;
        ProcessResult result;
    };
    // Can be called many times in one test. TearDown removes the folder of the case before, and
    // SetUp makes a new one and sets the seeded EEPROM bytes again.
    Dumped DumpAfresh(const std::function<std::string()>& prepare) {
        TearDown();
        SetUp();
        // Has to come after SetUp, because the lambdas build their paths with In, which uses the
        // folder of the moment.
        std::string file = prepare();
        ProcessResult result = RunVexlo(On({"dump", file}));
        return {std::move(file), std::move(result)};
    }

    std::string m_dir;
    // Shared by all objects of the class in this process, so the number goes on rising from test
    // to test.
    static inline int m_folders = 0;
};

constexpr const char* kDumpStart = "# Vexlo controller settings, written by vexlo ";
constexpr const char* kOld = "old contents\n";

// The first line up to the version and one seeded setting are enough to tell a dump from the old
// contents. The version itself is left open.
bool IsDump(const std::string& text) {
    return text.rfind(kDumpStart, 0) == 0 &&
           text.find("\nOff-delay MODE 0 = 01:00:00\n") != std::string::npos;
}

// stat gives what a link leads to, lstat the link itself. The word struct is needed in the return
// type because stat is the name of a function too. A path that cannot be looked up fails the check
// and gives a structure of zeros.
struct stat StatOf(const std::string& path, bool followLinks = true) {
    struct stat info {};
    EXPECT_EQ(followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t Umask() {
    // umask has no way to ask without setting, so the mask is set to 0 and put back at once. The
    // two calls belong together: a file made between them would get permissions that the mask
    // should have removed.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Each case makes something at FILE, dumps to it, then checks both the contents and what kind of
// thing is there afterwards. The names at the end of a case are the complete list of the folder,
// so a temporary file left behind fails it.
TEST_F(VexloDumpTest, ReplacesOnlyARegularFileWhole) {
    const bool root = geteuid() == 0;  // only root can give a file to another owner
    constexpr uid_t kOtherOwner = 4321;
    const struct Case {
        const char* name;
        std::function<std::string()> prepare;  // makes what is there; gives FILE
        std::function<void(const ProcessResult&)> check;
        std::vector<std::string> names;  // the folder afterwards: nothing left over
    } cases[] = {
        {"nothing there yet: a new file with the umask's permissions",
         [&] { return In("new.txt"); },
         [&](const ProcessResult&) {
             EXPECT_TRUE(IsDump(ReadFile(In("new.txt"))));
             // 07777 keeps the permission bits and drops the file type. With a mask of 022 the new
             // file would have 0644.
             EXPECT_EQ(StatOf(In("new.txt")).st_mode & 07777, 0666 & ~Umask());
         },
         {"new.txt"}},
        {"a regular file keeps its mode and owner",
         [&] {
             WriteFile(In("kept.txt"), kOld);
             // 0600 is stricter than what a new file gets under a common mask such as 022, so a
             // dump that made a new file without copying the mode would show.
             chmod(In("kept.txt").c_str(), 0600);
             if (root) {
                 // Done only as root, since others may not give a file away. Without root the case
                 // still checks the mode.
                 EXPECT_EQ(chown(In("kept.txt").c_str(), kOtherOwner, kOtherOwner), 0);
             }
             return In("kept.txt");
         },
         [&](const ProcessResult&) {
             EXPECT_TRUE(IsDump(ReadFile(In("kept.txt"))));
             const struct stat info = StatOf(In("kept.txt"));
             EXPECT_EQ(info.st_mode & 07777, 0600u);
             if (root) {
                 EXPECT_EQ(info.st_uid, kOtherOwner);
                 EXPECT_EQ(info.st_gid, kOtherOwner);
             }
         },
         {"kept.txt"}},
        {"a symbolic link stays a link and its target is written",
         [&] {
             WriteFile(In("target.txt"), kOld);
             chmod(In("target.txt").c_str(), 0640);
             // The target is relative, so it counts from the folder the link is in, not from the
             // folder vexlo runs in. A program that opened the target's text as it stands would
             // miss it.
             EXPECT_EQ(symlink("target.txt", In("link.txt").c_str()), 0);
             return In("link.txt");
         },
         [&](const ProcessResult&) {
             // Looked at without following, or the target's type would be seen and a link replaced
             // by a file would go unnoticed.
             EXPECT_TRUE(S_ISLNK(StatOf(In("link.txt"), false).st_mode));
             EXPECT_EQ(std::filesystem::read_symlink(In("link.txt")), "target.txt");
             EXPECT_TRUE(IsDump(ReadFile(In("target.txt"))));
             EXPECT_EQ(StatOf(In("target.txt")).st_mode & 07777, 0640u);
         },
         {"link.txt", "target.txt"}},
        {"a chain of links to nothing yet makes the last one's target",
         [&] {
             // Only the folder is there beforehand; the file at the end of the chain is not. The
             // dump has to follow first to second to sub/made.txt and create it there, leaving
             // both links as they are.
             std::filesystem::create_directory(In("sub"));
             EXPECT_EQ(symlink("second", In("first").c_str()), 0);
             EXPECT_EQ(symlink("sub/made.txt", In("second").c_str()), 0);
             return In("first");
         },
         [&](const ProcessResult&) {
             EXPECT_TRUE(S_ISLNK(StatOf(In("first"), false).st_mode));
             EXPECT_TRUE(S_ISLNK(StatOf(In("second"), false).st_mode));
             EXPECT_TRUE(IsDump(ReadFile(In("sub/made.txt"))));
         },
         {"first", "second", "sub", "sub/made.txt"}},
        {"a hard link: every name sees the new contents",
         [&] {
             WriteFile(In("one.txt"), kOld);
             // Both names stand for one file. Putting a new file in place of one.txt would leave
             // the old contents under two.txt.
             EXPECT_EQ(link(In("one.txt").c_str(), In("two.txt").c_str()), 0);
             return In("one.txt");
         },
         [&](const ProcessResult&) {
             EXPECT_TRUE(IsDump(ReadFile(In("two.txt"))));
             // The same inode number and a count of 2 show that the names still share one file,
             // and not two files with equal contents.
             EXPECT_EQ(StatOf(In("one.txt")).st_ino, StatOf(In("two.txt")).st_ino);
             EXPECT_EQ(StatOf(In("one.txt")).st_nlink, 2u);
         },
         {"one.txt", "two.txt"}},
        {"/dev/stdout is the standard output",
         [&] { return std::string("/dev/stdout"); },
         [&](const ProcessResult& r) {
             // The dump arrives in the output that RunVexlo collected, and the folder stays empty.
             // The second check makes sure that /dev/stdout itself was not replaced by a file.
             EXPECT_TRUE(IsDump(r.out)) << r.out;
             EXPECT_TRUE(S_ISLNK(StatOf("/dev/stdout", false).st_mode));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A dump reads every parameter; a simulator kept late by a busy machine may make the
        // worker give up, and such a try is run again (JudgedTries.h).
        RunJudged([&](TryLateness& lateness) {
            m_sim.ClearRequests();
            const SimWatch watch(lateness, m_sim);
            // Called inside the try, so a repeated one gets a new folder and what a first try left
            // cannot be counted.
            const auto [file, r] = DumpAfresh(c.prepare);
            EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
            EXPECT_EQ(r.err, "");
            c.check(r);
            EXPECT_EQ(Names(), c.names);
        });
    }
}

TEST_F(VexloDumpTest, WritesAFifoInPlace) {
    // A FIFO has to be opened and written where it stands. Writing a temporary file and renaming
    // it over the FIFO would leave a regular file there, and a reader would get nothing.
    const std::string fifo = In("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read without blocking, so that a FIFO replaced by a file cannot hang the test: the
    // contents are complete once the writer has been and gone.
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    std::string received;
    // Once vexlo has ended, whatever it wrote is in the FIFO: the reader stops at the next
    // empty read rather than wait out its bound.
    std::atomic<bool> writerGone{false};
    // The reader runs beside vexlo because a FIFO holds only a limited amount: a writer with more
    // to say waits until someone reads. It ends on the writer's end, on an empty read after vexlo
    // has ended, or after 60 s.
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Taken before the read on purpose. If the flag is already set here, an empty read
            // means that nothing more can come. Looked at after the read, it could be set by a
            // writer that wrote and ended in between, and those bytes would be lost.
            const bool last = writerGone;
            char buffer[4096];
            const ssize_t n = read(readEnd, buffer, sizeof buffer);
            if (n > 0) {
                // A read gives at most 4096 bytes, so a dump may come in several pieces.
                received.append(buffer, static_cast<std::size_t>(n));
            } else if ((n == 0 && !received.empty()) || last) {
                break;
            } else {
                // Two states lead here: no writer has opened the FIFO yet, which reads as 0 bytes
                // with nothing received, or a writer has it open but has nothing in it, which
                // reads as an error because the descriptor does not block.
                std::this_thread::sleep_for(10ms);
            }
        }
        close(readEnd);
    });
    const ProcessResult r = RunVexlo(On({"dump", fifo}));
    // Set only after RunVexlo has returned, so by then all that vexlo wrote is in the FIFO or
    // already read.
    writerGone = true;
    // received belongs to the reader's thread until this point. The join ends the thread, so
    // reading the string below needs no lock.
    reader.join();
    EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
    EXPECT_TRUE(IsDump(received)) << received;
    EXPECT_TRUE(S_ISFIFO(StatOf(fifo, false).st_mode));
    EXPECT_EQ(Names(), std::vector<std::string>{"fifo"});
}

TEST_F(VexloDumpTest, EveryFailureIsExitStatus1NamingTheFileAndLeavesWhatWasThere) {
    // Each FILE fails for a reason of the system's, and the message must have the path as it was
    // given, even where a link leads elsewhere. The names are just what prepare made, so a failed
    // dump must add nothing.
    const struct Case {
        const char* name;
        std::function<std::string()> prepare;  // gives FILE
        std::string error;                     // stderr, FILE standing for the file
        std::vector<std::string> names;
        // clang-format off
    } cases[] = {
        {"full device", [] { return std::string("/dev/full"); }, "vexlo: FILE: No space left on device\n", {}},
        {"folder that does not exist", [&] { return In("none/settings.txt"); },
         "vexlo: FILE: No such file or directory\n", {}},
        {"a folder", [&] { return m_dir; }, "vexlo: FILE: Is a directory\n", {}},
        {"links in a loop",
         [&] {
             // a leads to b and b leads back to a, so following the links has no end. The dump
             // must give up with the system's error and leave both links.
             EXPECT_EQ(symlink("b", In("a").c_str()), 0);
             EXPECT_EQ(symlink("a", In("b").c_str()), 0);
             return In("a");
         },
         "vexlo: FILE: Too many levels of symbolic links\n", {"a", "b"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [file, r] = DumpAfresh(c.prepare);
        EXPECT_EQ(r.exitStatus, kExitFailure) << Describe(r);
        // Puts the path in place of the word FILE, as the folder's name is known only once the
        // case has run.
        EXPECT_EQ(r.err, std::regex_replace(c.error, std::regex("FILE"), file));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Names(), c.names);
    }

    // A dump that fails before it has everything leaves the file as it was.
    TearDown();
    // After TearDown this makes an empty folder again, without the files of the last case.
    SetUp();
    WriteFile(In("kept.txt"), kOld);
    m_sim.SetFaults([] {
        SimFaults f;
        // The line hangs up at the fifth request. A dump asks for the identification and then for
        // 30 parameters, so it is cut off while most are still unread.
        f.hangUpAfter = 5;
        return f;
    }());
    const ProcessResult r = RunVexlo(On({"dump", In("kept.txt")}));
    EXPECT_EQ(r.exitStatus, kExitDeviceError) << Describe(r);
    // The old text is whole, so the file is not emptied or written to before all values are there.
    EXPECT_EQ(ReadFile(In("kept.txt")), kOld);
    EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"});
}

TEST_F(VexloCommandTest, DumpWithoutFileWritesToStdout) {
    const ProcessResult r = RunVexlo(On({"dump"}));
    ASSERT_EQ(r.exitStatus, kExitOk) << Describe(r);
    // The version after these words is left open.
    EXPECT_EQ(r.out.rfind("# Vexlo controller settings, written by vexlo ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nOff-delay MODE 0 = 01:00:00\n"), std::string::npos);
    // The date is local time with its offset from UTC, such as +0200. Only its form can be
    // checked, since the time of the run is not known beforehand.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\n# Date: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\n")));
}

TEST_F(VexloCommandTest, LoadRefusesABadFileAndWritesNothing) {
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
              "Max. = 13\n"
              "Max\x1b[2J\x9b = 3\n"  // control characters, C1 in raw and in UTF-8 form
              "THUMP Timeout = 5\a\xC2\x9B\n");
    m_sim.ClearRequests();
    const ProcessResult r = RunVexlo(On({"load", file}));
    EXPECT_EQ(r.exitStatus, kExitRefused) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexlo: " + file +
                         ":4: Invalid or too big value! ('1:00:00' for Off-delay MODE 0: "
                         "a duration is hh:mm:ss, up to 17:59:59)\n"
                         "vexlo: " +
                         file +
                         ":5: unknown parameter 'No such thing' (see 'vexlo list')\n"
                         "vexlo: " +
                         file +
                         ":6: parameter 'Ignition Debounce' cannot be read or written\n"
                         "vexlo: " +
                         file +
                         ":7: expected 'name = value'\n"
                         "vexlo: " +
                         file +
                         ":8: 'max. allowed vin voltage' is already set on line 3\n"
                         "vexlo: " +
                         file +
                         ":9: unknown parameter 'Max.' (see 'vexlo list')\n"
                         "vexlo: " +
                         file +
                         ":10: unknown parameter 'Max?[2J?' (see 'vexlo list')\n"
                         "vexlo: " +
                         file +
                         ":11: Invalid or too big value! ('5?"
                         "?' for THUMP Timeout: "
                         "give a number such as 12.5, with nothing before or after it)\n"
                         "vexlo: " +
                         file + ": 8 errors; nothing was written\n");
    EXPECT_EQ(WriteRequests(m_sim), 0u);
    EXPECT_EQ(m_sim.Eeprom(kMaxVinAddress), 0x78);
    std::remove(file.c_str());
}

TEST_F(VexloCommandTest, LoadDryRunShowsWhatWouldChangeAndWritesNothing) {
    // A known old value for the "3" in the output.
    m_sim.SetEeprom(kStartupDelayAddress, 3);
    // Handed to vexlo on its standard input, which "-" names. The mark must not spoil the comment
    // on the first line, and the blanks and "\r" at the end of the last must not make 14.05 count
    // as a change.
    const std::string input =
        "\xEF\xBB\xBF# written by hand, with a byte-order mark and CRLF line ends\r\n"
        "Delay before PSU startup = 7\r\n"
        "Max. allowed VIN voltage = 14.05  \r\n";  // the value it holds already
    m_sim.ClearRequests();
    const ProcessResult r = RunVexlo(On({"load", "-", "--dry-run", "--format", "csv"}), input);
    EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
    // Only the parameter that would change is listed, with the value held now and the one in the
    // file.
    EXPECT_EQ(r.out, "name,old,new,unit\nDelay before PSU startup,3,7,[s]\n");
    EXPECT_EQ(WriteRequests(m_sim), 0u);
    EXPECT_EQ(m_sim.Eeprom(kStartupDelayAddress), 3);
}

// load and dump with several --port: controllers A and B as they come (B with its own
// identification), C one that hangs up at its third request, F one that stores something other
// than what it is sent. Each case gets them fresh; {A}, {B}, {C}, {F} and {FILE} in a case's
// texts stand for their device paths and the profile's path.
TEST(VexloSeveralPortsTest, EachPortIsServedAsOneAndTheFirstFailureIsTheStatus) {
    // Two settings, so the three counts behind a port always add up to 2 in the cases that reach
    // the ports. As raw bytes they are 7 and 0x78.
    constexpr const char* kProfile =
        "Delay before PSU startup = 7\n"
        "Max. allowed VIN voltage = 14.05\n";
    // out has a line per port in the order given: path, identification, number written (for a dry
    // run, different), unchanged and failed. A port that fails does not stop those after it, and
    // status is that of the first that failed: with F before C it is kExitMismatch, although C
    // then fails in another way. Mistakes in the arguments or the file end the run before any port
    // is served.
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* profile;
        int status;
        std::string out;
        std::string err;
        std::string written;  // of A and B, those that hold the profile afterwards
    } cases[] = {
        {"load onto three; C fails and names itself",
         {"load", "{FILE}", "-p", "{A}", "--port", "{B}", "-p", "{C}"},
         kProfile,
         kExitDeviceError,
         "{A}\tVexloSim v1.0.0 \t2\t0\t0\n{B}\tBench B         \t2\t0\t0\n{C}\tVexloSim v1.0.0 "
         "\t0\t0\t2\n",
         "vexlo: {C}: Device not responding (timeout)!\n",
         "AB"},
        {"the ports' order is the table's, the first failure the status",
         {"load", "{FILE}", "-p", "{F}", "-p", "{C}", "-p", "{A}"},
         kProfile,
         kExitMismatch,
         "{F}\tForgetful unit  \t0\t0\t2\n{C}\tVexloSim v1.0.0 \t0\t0\t2\n{A}\tVexloSim v1.0.0 "
         "\t2\t0\t0\n",
         "vexlo: {F}: Delay before PSU startup: sent 7 [s] (raw 07), the controller stored 6 [s] "
         "(raw 06)\n"
         "vexlo: {F}: Max. allowed VIN voltage: sent 14.05 [V] (raw 78), the controller stored "
         "14.17 [V] (raw 79)\n"
         "vexlo: {C}: Device not responding (timeout)!\n",
         "A"},
        {"dry run: compared on each port, nothing written",
         {"load", "{FILE}", "-n", "-p", "{A}", "-p", "{B}", "-f", "csv"},
         kProfile,
         kExitOk,
         "port,identification,different,unchanged,failed\n{A},\"VexloSim v1.0.0 "
         "\",2,0,0\n{B},\"Bench B         \",2,0,0\n",
         "",
         ""},
        {"a file with an error touches no port",
         {"load", "{FILE}", "-p", "{A}", "-p", "{B}"},
         "Delay before PSU startup = 7\nTHUMP Timeout = 1e3\n",
         kExitRefused,
         "",
         "vexlo: {FILE}:2: Invalid or too big value! ('1e3' for THUMP Timeout: give a number such "
         "as 12.5, with nothing before or after it)\n"
         "vexlo: {FILE}: 1 error; nothing was written\n",
         ""},
        {"a port given twice",
         {"load", "{FILE}", "-p", "{A}", "-p", "{B}", "-p", "{A}"},
         kProfile,
         kExitUsage,
         "",
         "vexlo: {A} is given twice\nTry 'vexlo load --help' for more information.\n",
         ""},
        {"two ports without a device (no identity) are each tried, not the same port",
         {"load", "{FILE}", "-p", "{A}", "-p", "/nonexistent/vexlo-a", "-p",
          "/nonexistent/vexlo-b"},
         kProfile,
         kExitNoDevice,
         "{A}\tVexloSim v1.0.0 \t2\t0\t0\n/nonexistent/vexlo-a\t\t0\t0\t2\n"
         "/nonexistent/vexlo-b\t\t0\t0\t2\n",
         "vexlo: /nonexistent/vexlo-a open failed!\n  Device: /nonexistent/vexlo-a\n  No such file "
         "or directory.\n"
         "vexlo: /nonexistent/vexlo-b open failed!\n  Device: /nonexistent/vexlo-b\n  No such file "
         "or directory.\n",
         "A"},
        {"a link to a port given beside it is the same port",
         {"load", "{FILE}", "-p", "{A}", "-p", "{LINK_A}"},
         kProfile,
         kExitUsage,
         "",
         "vexlo: {LINK_A} is given twice (it is the same port as {A})\n"
         "Try 'vexlo load --help' for more information.\n",
         ""},
        {"a port under its relative path is the same port",
         {"load", "{FILE}", "-p", "{REL_A}", "-p", "{B}", "-p", "{A}"},
         kProfile,
         kExitUsage,
         "",
         "vexlo: {A} is given twice (it is the same port as {REL_A})\n"
         "Try 'vexlo load --help' for more information.\n",
         ""},
        {"a relative device path names a port",
         {"load", "{FILE}", "-p", "{REL_A}", "-p", "{B}"},
         kProfile,
         kExitOk,
         "{REL_A}\tVexloSim v1.0.0 \t2\t0\t0\n{B}\tBench B         \t2\t0\t0\n",
         "",
         "AB"},
        {"auto is one controller",
         {"load", "{FILE}", "-p", "{A}", "-p", "auto"},
         kProfile,
         kExitUsage,
         "",
         "vexlo: 'auto' finds one controller; give --all-ports for every port where one answers\n"
         "Try 'vexlo load --help' for more information.\n",
         ""},
        {"a port text that names no port",
         {"load", "{FILE}", "-p", "{A}", "-p", "x1"},
         kProfile,
         kExitUsage,
         "",
         "vexlo: Wrong port! (--port is 'x1'; give auto, a COM number such as 3 or COM3, or a "
         "device path, which has a '/' in it: ./x1 for one in this folder)\n",
         ""},
        {"dump needs a folder",
         {"dump", "-p", "{A}", "-p", "{B}", "{FILE}"},
         kProfile,
         kExitFailure,
         "",
         "vexlo: {FILE}: not a folder (nothing was read)\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome of each port holds while its simulator answers in time (JudgedTries.h).
        RunJudged([&](TryLateness& lateness) {
            // New controllers for each try, so no setting loaded by an earlier case or try is left
            // in them.
            SimLine a{SimLine::Options{false, ""}};
            SimLine b{SimLine::Options{false, ""}};
            SimLine hangsUp{SimLine::Options{false, ""}};
            ForgetfulController forgetful;
            ASSERT_TRUE(a.Start() && b.Start() && hangsUp.Start() && forgetful.Start());
            const SimWatch watchA(lateness, a);
            const SimWatch watchB(lateness, b);
            const SimWatch watchC(lateness, hangsUp);
            // The name is padded with blanks to 16 characters in the expected output.
            b.SetIdentification("Bench B");
            SimFaults fault;
            // The identification is still answered, so C's line shows its name, but neither of the
            // two settings gets through and both count as failed.
            fault.hangUpAfter = 3;
            hangsUp.SetFaults(fault);
            const std::string file = TempPath("profile.txt");
            WriteFile(file, c.profile);
            // A under two more names: a link to its node, and its path relative to this folder.
            const std::string linkToA = TempPath("link-to-a");
            // A link left by an earlier run would make symlink fail, as it does not replace what
            // is there.
            std::remove(linkToA.c_str());
            ASSERT_EQ(symlink(a.DevicePath().c_str(), linkToA.c_str()), 0) << std::strerror(errno);
            // Relative to the test's current folder, so vexlo must be run from that same folder to
            // reach the device.
            const std::string relativeA = std::filesystem::relative(a.DevicePath()).string();
            ASSERT_NE(relativeA.front(), '/');
            // Device paths are known only once the simulators run, so the table has marks in their
            // place. The marks include both braces, so {A} is not found inside {LINK_A} or {REL_A}
            // and their order does not matter.
            const auto expand = [&](std::string text) {
                const std::pair<const char*, std::string> names[] = {
                    {"{LINK_A}", linkToA},
                    {"{REL_A}", relativeA},
                    {"{A}", a.DevicePath()},
                    {"{B}", b.DevicePath()},
                    {"{C}", hangsUp.DevicePath()},
                    {"{F}", forgetful.DevicePath()},
                    {"{FILE}", file}};
                for (const auto& [mark, value] : names) {
                    // Searches from the start after each replacement until the mark is gone. It
                    // ends because the paths put in do not contain the marks.
                    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
                        text.replace(at, std::strlen(mark), value);
                    }
                }
                return text;
            };
            std::vector<std::string> args;
            for (const std::string& arg : c.args) {
                args.push_back(expand(arg));
            }
            const ProcessResult r = RunVexlo(args);
            EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
            EXPECT_EQ(r.out, expand(c.out));
            EXPECT_EQ(r.err, expand(c.err));
            // The outcome in the EEPROM is checked apart from the report, for both controllers and
            // in each case, also where a port is not among the arguments and must be untouched.
            for (const auto& [letter, sim] : {std::pair{'A', &a}, std::pair{'B', &b}}) {
                SCOPED_TRACE(letter);
                const bool written = c.written.find(letter) != std::string::npos;
                // 3 is what a new simulator holds here, and 0xFF in the line below, so a
                // controller that was not written to can be told from one that was.
                EXPECT_EQ(sim->Eeprom(kStartupDelayAddress), written ? 7 : 3);
                EXPECT_EQ(sim->Eeprom(kMaxVinAddress), written ? 0x78 : 0xFF);
                // These three are decided from the arguments, the file and the folder alone. The
                // other failures come from a port itself, and by then another port may already
                // have been served.
                if (c.status == kExitUsage || c.status == kExitRefused ||
                    c.status == kExitFailure) {
                    EXPECT_EQ(sim->RequestCount(), 0u) << "checked before any port is opened";
                }
            }
            std::remove(file.c_str());
            std::remove(linkToA.c_str());
        });
    }
}

// Adds fixed readings to the simulator, so each line that monitor prints has the same values and
// only the time differs.
class VexloMonitorTest : public VexloCommandTest {
protected:
    void SetUp() override {
        VexloCommandTest::SetUp();
        // Without this the simulator would change its readings by itself and the values set below
        // could not be compared.
        m_sim.SetReadingsFrozen(true);
        m_sim.SetRam(0, 0x78);  // VIN 14.05
        // 0x70 is 112, and 112 steps of 0.1171 V are 13.115, shown as 13.12. The first byte, 0x78,
        // gives 14.05 as it does in the EEPROM.
        m_sim.SetRam(1, 0x70);  // IGN 13.12
        m_sim.SetRam(2, 0x80);  // 5 V 5.00
        m_sim.SetRam(3, 0xA9);  // 3.3 V 3.30
    }
};

TEST_F(VexloMonitorTest, PrintsOneLinePerPollInEachFormat) {
    // ISO date and time with milliseconds and the offset from UTC. The digits are matched by form
    // only.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";
    const struct {
        const char* name;
        std::vector<std::string> format;
        std::string header;  // empty: none
        std::string line;    // a regular expression
        // clang-format off
    } cases[] = {
        {"csv with a header when piped", {}, "time,vin,ign,rail_5v,rail_3v3", stamp + ",14.05,13.12,5.00,3.30"},
        {"aligned text", {"--format", "text"}, "TIME                             VIN    IGN     5V   3.3V",
         stamp + "  14.05  13.12   5.00   3.30"},
        {"tsv", {"--format", "tsv"}, "", stamp + "\t14.05\t13.12\t5.00\t3.30"},
        {"json lines", {"--format", "json"}, "",
         "\\{\"time\": \"" + stamp + R"(", "vin": "14.05", "ign": "13.12", "rail_5v": "5.00", "rail_3v3": "3.30"\})"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count ends the program by itself after three polls, so no signal is needed, and the
        // short interval keeps the four runs short.
        std::vector<std::string> args = {"monitor", "--count", "3", "--interval", "0.1"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        const ProcessResult r = RunVexlo(On(args));
        EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
        std::vector<std::string> lines = Lines(r.out);
        // The header is taken off first, so the three lines left must be readings in each format.
        // A header where none is expected would make four lines and fail.
        if (!c.header.empty()) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), c.header);
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), 3u) << r.out;
        for (const std::string& line : lines) {
            // The whole line has to match, so a column too many or blanks at the end fail the
            // check.
            EXPECT_TRUE(std::regex_match(line, std::regex(c.line))) << line;
        }
    }
}

// Interrupting is the usual way to end monitor without a count, so it has to give kExitOk and no
// message, and the last line has to be complete.
TEST_F(VexloMonitorTest, CtrlCEndsItCleanly) {
    VexloProcess process(On({"monitor", "--interval", "0.1"}));
    ASSERT_TRUE(process.Started());
    // Waits for the header and two readings, so the signal comes while the program is logging and
    // not while it starts.
    ASSERT_TRUE(
        process.WaitForOutput([](const std::string& out) { return Lines(out).size() >= 3; }));
    // The signal that a terminal sends for Ctrl-C.
    process.Signal(SIGINT);
    const ProcessResult r = process.Finish();
    EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.back(), '\n') << "no half line";
    EXPECT_EQ(Lines(r.out).front(), "time,vin,ign,rail_5v,rail_3v3");
}

// monitor --reconnect against a controller that goes away and comes back on the same link.
class VexloReconnectTest : public testing::Test {
protected:
    void SetUp() override {
        // Only the readings are set here. The simulator is not started, since the tests decide
        // themselves when the controller appears, one of them after vexlo is already waiting.
        m_sim.SetReadingsFrozen(true);
        m_sim.SetRam(0, 0x78);  // VIN 14.05
        m_sim.SetRam(1, 0x70);  // IGN 13.12
        m_sim.SetRam(2, 0x80);  // 5 V 5.00
        m_sim.SetRam(3, 0xA9);  // 3.3 V 3.30
    }

    // A simulator that is started again may get another pseudo-terminal, but the link keeps its
    // name, so vexlo finds it at the same path. The link has to be declared before m_sim, as
    // members are initialised in the order of declaration and m_sim uses it.
    const std::string m_link = TempPath("reconnect-link");
    SimLine m_sim{SimLine::Options{false, m_link}};
};

const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";

bool IsGap(const std::string& line) {
    // In CSV and tab-separated output a gap is an empty line; in JSON lines it is an object with a
    // time and "gap": true.
    return line.empty() || line.find("\"gap\": true") != std::string::npos;
}

// Lines of readings (neither header nor gap) after the last gap, or in all when there is none.
std::size_t ReadingsSinceGap(const std::string& out) {
    std::size_t readings = 0;
    for (const std::string& line : Lines(out)) {
        // An empty line is a gap and is dealt with here, so the line looked at below has a first
        // character. The header starts with a letter and counts as neither; a reading starts with
        // the year or with a brace.
        if (IsGap(line)) {
            readings = 0;
        } else if (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '{') {
            ++readings;
        }
    }
    return readings;
}

// Used to wait for the moment at which vexlo has noticed the loss, as the gap is written to
// standard output.
bool HasGap(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    return std::any_of(lines.begin(), lines.end(), IsGap);
}

// One run of monitor per case, through a loss and a return. Each step waits for what vexlo prints
// before the next is taken, so the test does not depend on fixed times. Afterwards the output must
// have one gap between good readings, and the error output the reports in their order.
TEST_F(VexloReconnectTest, GoesOnLoggingWhenTheControllerAnswersAgain) {
    const struct {
        const char* name;
        std::vector<std::string> format;
        std::function<void(SimLine&)> goAway;
        std::function<void(SimLine&)> comeBack;
        std::vector<std::string>
            reports;      // regular expressions of stderr's lines after the time stamp
        std::string row;  // a line of readings, a regular expression
        std::string gap;  // the gap line, a regular expression
        // clang-format off
    } cases[] = {
        {"the line hangs up (csv)", {},
         [](SimLine& sim) {
             // The line goes down at the next request, and the port itself is gone until the
             // simulator is started again. That is why the later report is that the port cannot be
             // opened.
             SimFaults faults;
             faults.hangUpAfter = 1;
             sim.SetFaults(faults);
         },
         [](SimLine& sim) {
             sim.SetFaults(SimFaults{});  // faults outlive a restart
             ASSERT_TRUE(sim.Start()) << sim.LastError();
         },
         {R"(Device not responding \(timeout\)!)", "trying to connect again every 2 s \\(Ctrl-C to stop\\)",
          "LINK open failed!", "connected again to LINK"},
         kStamp + ",14.05,13.12,5.00,3.30", ""},
        {"the simulator stops and starts again on its link (json)", {"--format", "json"},
         [](SimLine& sim) { sim.Stop(); }, [](SimLine& sim) { ASSERT_TRUE(sim.Start()) << sim.LastError(); },
         {R"(Device not responding \(timeout\)!)", "trying to connect again every 2 s \\(Ctrl-C to stop\\)",
          "LINK open failed!", "connected again to LINK"},
         "\\{\"time\": \"" + kStamp + R"(", "vin": "14.05", "ign": "13.12", "rail_5v": "5.00", "rail_3v3": "3.30"\})",
         "\\{\"time\": \"" + kStamp + "\", \"gap\": true\\}"},
        {"the controller falls silent for a while (tsv)", {"--format", "tsv"},
         [](SimLine& sim) {
             // The port stays and can be opened, but nothing is answered. The report while it is
             // away is therefore about the identification and not about opening.
             SimFaults faults;
             faults.silent = true;
             sim.SetFaults(faults);
         },
         [](SimLine& sim) { sim.SetFaults(SimFaults{}); },
         {R"(Device not responding \(timeout\)!)", "trying to connect again every 2 s \\(Ctrl-C to stop\\)",
          R"(Device not connected! \(no valid answer to the identification on LINK\))", "connected again to LINK"},
         kStamp + "\t14.05\t13.12\t5.00\t3.30", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
        std::vector<std::string> args = {"--port",      m_link,       "monitor",
                                         "--reconnect", "--interval", "0.1"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        VexloProcess process(args);
        ASSERT_TRUE(process.Started());
        // Two readings show that the connection works before it is taken away, and give the later
        // gap something to follow.
        ASSERT_TRUE(process.WaitForOutput(
            [](const std::string& out) { return ReadingsSinceGap(out) >= 2; }));
        c.goAway(m_sim);
        ASSERT_TRUE(process.WaitForOutput(HasGap));
        // The failure that follows the first one is reported before the controller comes back.
        ASSERT_TRUE(
            process.WaitForError([&](const std::string& err) { return Lines(err).size() >= 3; }));
        c.comeBack(m_sim);
        // The readings are counted from the gap on, so those printed before the loss cannot end
        // the wait.
        ASSERT_TRUE(process.WaitForOutput(
            [](const std::string& out) { return HasGap(out) && ReadingsSinceGap(out) >= 2; }));
        process.Signal(SIGINT);
        const ProcessResult r = process.Finish();
        EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);

        std::vector<std::string> lines = Lines(r.out);
        // With no format given the output is CSV with a header. It must appear once: a second
        // header after the return would match neither the row nor the gap below.
        if (c.format.empty()) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "time,vin,ign,rail_5v,rail_3v3");
            lines.erase(lines.begin());
        }
        // One gap for one loss, however many attempts to connect were made in between.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), IsGap), 1) << r.out;
        for (const std::string& line : lines) {
            // The pattern for a gap in CSV and tab-separated lines is empty and matches only an
            // empty line.
            EXPECT_TRUE(std::regex_match(line, std::regex(IsGap(line) ? c.gap : c.row))) << line;
        }
        // Each report once, in order, with its time stamp; an open failure has its reason
        // indented beneath it. The failure while the controller is away is reported before it
        // comes back (the test waits for it). While it comes back, a busy machine may let an
        // attempt find the port but not the answer in time, or open it before it is ready: a
        // further failure may then be reported, but never one the same as the report before it.
        std::vector<std::string> reports;  // each with its reason lines
        for (const std::string& line : Lines(r.err)) {
            // A line that starts with two blanks is the reason for the report above it and is
            // joined to it, so the list has one entry for each report.
            if (line.rfind("  ", 0) != 0 || reports.empty()) {
                reports.push_back(line);
            } else {
                reports.back() += "\n" + line;
            }
        }
        // Compares the first line of a report only, as the reason beneath an open failure is the
        // system's wording. LINK in a pattern stands for the link's path.
        const auto matches = [&](const std::string& report, const std::string& pattern) {
            const std::string expected =
                "vexlo: " + kStamp + ": " + std::regex_replace(pattern, std::regex("LINK"), m_link);
            return std::regex_match(report.substr(0, report.find('\n')), std::regex(expected));
        };
        ASSERT_GE(reports.size(), c.reports.size()) << r.err;
        // All expected reports but the last are pinned to the start of the list, and the last to
        // its end. With four expected and five seen, entries 0 to 2 and entry 4 are matched, and
        // entry 3 is left to the loop below.
        for (std::size_t i = 0; i + 1 < c.reports.size(); ++i) {
            EXPECT_TRUE(matches(reports[i], c.reports[i])) << reports[i];
        }
        EXPECT_TRUE(matches(reports.back(), c.reports.back())) << reports.back();
        const std::string awayFailures[] = {"LINK open failed!",
                                            R"(Device not connected! \(no valid answer to the )"
                                            R"(identification on LINK\))"};
        // Runs over the reports between those two groups and does nothing when there are just as
        // many as expected.
        for (std::size_t i = c.reports.size() - 1; i + 1 < reports.size(); ++i) {
            EXPECT_TRUE(std::any_of(std::begin(awayFailures), std::end(awayFailures),
                                    [&](const std::string& p) { return matches(reports[i], p); }))
                << "only a failure to connect comes between: " << reports[i];
            // "vexlo: " is 7 characters long, and the colons in the time stamp have no blank after
            // them, so searching from 7 finds the ": " behind the stamp. What is compared is the
            // message without its time.
            EXPECT_NE(reports[i].substr(reports[i].find(": ", 7)),
                      reports[i - 1].substr(reports[i - 1].find(": ", 7)))
                << "a failure is reported again only when it changes";
        }
        // Faults stay with the simulator, and the next case has to begin with one that answers.
        m_sim.SetFaults(SimFaults{});
    }
}

// The instant of the first stderr report holding text, from its time stamp (local time with its
// offset, to the millisecond, cut down rather than rounded); nothing when there is none.
std::optional<std::chrono::system_clock::time_point> ReportTime(const std::string& err,
                                                                const std::string& text) {
    const std::string prefix = "vexlo: ";
    for (const std::string& line : Lines(err)) {
        // Skips lines that are not reports, such as an indented reason, and reports about
        // something else.
        if (line.rfind(prefix, 0) != 0 || line.find(text) == std::string::npos) {
            continue;
        }
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
        int offsetHours = 0, offsetMinutes = 0;
        char sign = 0;
        // All ten fields must be there. A report with the text but without a readable stamp gives
        // nothing at once, and later lines are not tried.
        if (std::sscanf(line.c_str() + prefix.size(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &year,
                        &month, &day, &hour, &minute, &second, &milli, &sign, &offsetHours,
                        &offsetMinutes) != 10) {
            return std::nullopt;
        }
        using namespace std::chrono;
        // The size of the offset without its sign, so that +05:30 and -05:30 both give 330
        // minutes.
        const auto offset = hours(offsetHours) + minutes(offsetMinutes);
        const sys_days date = year_month_day{std::chrono::year(year), std::chrono::month(month),
                                             std::chrono::day(day)};
        // Local time less its offset is UTC: 12:00 at +02:00 is 10:00, and 12:00 at -05:00 is
        // 17:00. The date counts as a UTC day here, so the subtraction may carry the result into
        // the day before or after.
        return time_point_cast<system_clock::duration>(date + hours(hour) + minutes(minute) +
                                                       seconds(second) + milliseconds(milli) -
                                                       (sign == '-' ? -offset : offset));
    }
    return std::nullopt;
}

// A steady_clock reading of this process as system_clock time, to set it beside the time stamps
// of another process. Read where the two clocks were read closest together.
class SteadyToSystem {
public:
    SteadyToSystem() {
        auto closest = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 5; ++i) {
            const auto before = std::chrono::steady_clock::now();
            const auto system = std::chrono::system_clock::now();
            const auto after = std::chrono::steady_clock::now();
            // The system clock was read somewhere between before and after, so taking the middle
            // is wrong by half their distance at most. Of five tries the one with the smallest
            // distance is kept, which drops those where the process was held up between the calls.
            if (after - before < closest) {
                closest = after - before;
                // With before 100, after 104 and a system time of 1000 the middle is 102 and the
                // offset 898, so a steady reading of 110 is turned into 1008.
                m_offset = system.time_since_epoch() -
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               (before + (after - before) / 2).time_since_epoch());
            }
        }
    }
    // Holds for times near the moment of construction, as long as the system clock is not set in
    // between.
    std::chrono::system_clock::time_point operator()(
        std::chrono::steady_clock::time_point at) const {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(at.time_since_epoch()) +
            m_offset);
    }

private:
    std::chrono::system_clock::duration m_offset{};
};

// While the controller is away the port is tried again only after each 2-second pause, never at
// once. The pause is measured from vexlo's report that it will try again, written just before
// the pause begins, to the first identify request the line sees: a busy machine can only make
// either end of that later for the line and earlier for the report, never shorten it. And in the
// first few seconds the line sees no more identify requests than the pauses leave room for.
TEST_F(VexloReconnectTest, TriesAgainOnlyAfterEachPauseWhileTheControllerIsAway) {
    constexpr auto kAway = 5s;
    constexpr auto kPause = 2s;
    // Between two clocks of two processes: the time stamp's milliseconds are cut down, which
    // only lengthens the pause measured; this is for the clocks' reading.
    constexpr auto kClockSlack = 20ms;
    // Two attempts at most begin within kAway of the controller going away (the second one at
    // least two pauses after it); each sends identify up to this many times before it gives up.
    constexpr std::size_t kIdentifiesPerAttempt = VexloComm::kMaxFailures + 1;
    const struct {
        const char* name;
        std::function<void(SimFaults&)> away;
    } cases[] = {
        {"silent", [](SimFaults& f) { f.silent = true; }},
        {"every request answered by an error reply", [](SimFaults& f) { f.errorCode = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
        VexloProcess process({"--port", m_link, "monitor", "--reconnect", "--interval", "0.1"});
        ASSERT_TRUE(process.Started());
        ASSERT_TRUE(process.WaitForOutput(
            [](const std::string& out) { return ReadingsSinceGap(out) >= 2; }));
        SimFaults faults;
        c.away(faults);
        // Taken before the faults are set, so a request received under them cannot be earlier than
        // this time. It also leaves out the identify requests from connecting at first.
        const auto awayAt = std::chrono::steady_clock::now();
        m_sim.SetFaults(faults);
        // Long enough for two pauses of 2 s, so a program that tried again without waiting would
        // send far more requests than the limit allows.
        std::this_thread::sleep_for(kAway);
        m_sim.SetFaults(SimFaults{});
        // vexlo must also recover, so the test waits for a reading after the gap before it ends
        // the program.
        ASSERT_TRUE(process.WaitForOutput(
            [](const std::string& out) { return HasGap(out) && ReadingsSinceGap(out) >= 1; }));
        process.Signal(SIGINT);
        const ProcessResult r = process.Finish();
        EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);

        const auto pauseFrom = ReportTime(r.err, "trying to connect again");
        ASSERT_TRUE(pauseFrom) << r.err;
        // Made after the run, to bring the simulator's steady times onto the clock that vexlo's
        // stamps use.
        const SteadyToSystem toSystem;
        std::vector<std::chrono::steady_clock::time_point> identifies;
        for (const SimRequest& request : m_sim.Requests()) {
            if (request.receivedAt >= awayAt && request.bytes[0] == kIdentifyCommand) {
                identifies.push_back(request.receivedAt);
            }
        }
        ASSERT_FALSE(identifies.empty()) << "no attempt after the controller went away";
        // The first identify request must come at least 1.98 s after the report. The report has
        // the start of the pause and the request its end.
        EXPECT_GE(toSystem(identifies.front()) - *pauseFrom, kPause - kClockSlack)
            << "the first attempt came before the pause was over";
        // Requests after the five seconds belong to the return of the controller and are left out
        // of the count.
        const auto early = std::count_if(identifies.begin(), identifies.end(),
                                         [&](auto at) { return at <= awayAt + kAway; });
        EXPECT_LE(static_cast<std::size_t>(early), 2 * kIdentifiesPerAttempt)
            << "more attempts than the pauses leave room for";
        // The next case starts the simulator anew.
        m_sim.Stop();
    }
}

// The count is of readings, so the time spent waiting for the controller uses none of it up.
TEST_F(VexloReconnectTest, WaitsForAControllerThatIsNotThereYetAndEndsAfterCount) {
    VexloProcess process(
        {"--port", m_link, "monitor", "--reconnect", "--interval", "0.1", "--count", "3"});
    ASSERT_TRUE(process.Started());
    // The controller is started only after vexlo has reported that it will try again, so the first
    // attempt is sure to have failed.
    ASSERT_TRUE(process.WaitForError([](const std::string& err) {
        return err.find("trying to connect again") != std::string::npos;
    }));
    ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
    const ProcessResult r = process.Finish();
    EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
    const std::vector<std::string> lines = Lines(r.out);
    // The header and three readings. There is no gap line, since no reading came before the wait.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "time,vin,ign,rail_5v,rail_3v3");
    // The ^ pins the failure to open as the very first report, and the $ below pins the new
    // connection as the last.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("^vexlo: " + kStamp + ": " + m_link + " open failed!\n")))
        << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\nvexlo: " + kStamp + ": connected again to " + m_link + "\n$")))
        << r.err;
}

// The first failure is final here: no gap is written and no further attempt made.
TEST_F(VexloReconnectTest, WithoutReconnectADropOutEndsMonitor) {
    ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
    VexloProcess process({"--port", m_link, "monitor", "--interval", "0.1"});
    ASSERT_TRUE(
        process.WaitForOutput([](const std::string& out) { return ReadingsSinceGap(out) >= 2; }));
    m_sim.Stop();
    const ProcessResult r = process.Finish();
    // The controller had answered before, so this is a device error and not kExitNoDevice, which
    // is for a port that cannot be opened or gives no valid identification.
    EXPECT_EQ(r.exitStatus, kExitDeviceError) << Describe(r);
    // The message has no time stamp, unlike the reports under --reconnect.
    EXPECT_EQ(r.err, "vexlo: Device not responding (timeout)!\n");
    EXPECT_FALSE(HasGap(r.out));
}

// Only the start of the error output is given, so a case can leave out a hint or the system's
// reason that follows. An empty errStart fits any output.
struct ExitCase {
    const char* name;
    std::function<void(SimFaults&)> faults;
    std::vector<std::string> args;  // "SIM" stands for the simulator's path
    int exitStatus;
    std::string errStart;  // what stderr begins with
};

// What matters for a failing line is how far vexlo got. Without a valid identification it is
// kExitNoDevice, and the bad-checksum report, code 1, counts as no answer. Once the controller is
// known, silence or an error reply is a device error. Mistakes in names, options or the port's
// text are kExitUsage, and a value that does not fit is kExitRefused.
TEST_F(VexloCommandTest, ExitStatusAndMessageForEachClassOfFailure) {
    const auto none = [](SimFaults&) {};
    // clang-format off
    const ExitCase cases[] = {
        {"success", none, {"-p", "SIM", "identify"}, kExitOk, ""},
        {"unknown command points at the overview", none, {"-p", "SIM", "fetch"}, kExitUsage,
         "vexlo: unknown command 'fetch'\nTry 'vexlo --help' for more information.\n"},
        {"unknown option points at the command's help", none, {"get", "-x"}, kExitUsage,
         "vexlo: unknown option '-x'\nTry 'vexlo get --help' for more information.\n"},
        {"grouped short options", none, {"-qp", "SIM", "identify"}, kExitOk, ""},
        {"grouped short options with the value attached", none, {"identify", "-qpSIM", "-ftsv"}, kExitOk, ""},
        {"unknown option", none, {"-p", "SIM", "get", "--everything"}, kExitUsage, "vexlo: unknown option '--everything'\n"},
        {"option of another command", none, {"-p", "SIM", "get", "--dry-run", "pwrsw"}, kExitUsage,
         "vexlo: unknown option '--dry-run' (it belongs to 'vexlo load')\n"},
        {"no command", none, {"-p", "SIM"}, kExitUsage, "vexlo: no command given\n"},
        {"get without names", none, {"-p", "SIM", "get"}, kExitUsage, "vexlo: name the parameters to read, or give --all\n"},
        {"ambiguous name", none, {"-p", "SIM", "get", "hard-off"}, kExitUsage,
         "vexlo: 'hard-off' is ambiguous; it could be:\n  Hard-off MODE 0\n"},
        {"unknown name", none, {"-p", "SIM", "get", "voltage"}, kExitUsage, "vexlo: unknown parameter 'voltage'"},
        {"unlisted parameter", none, {"-p", "SIM", "set", "Serial Bit Time", "1"}, kExitUsage,
         "vexlo: parameter 'Serial Bit Time' cannot be read or written\n"},
        {"port text that is no port", none, {"-p", "abc", "identify"}, kExitUsage,
         "vexlo: Wrong port! (--port is 'abc'; give auto, a COM number such as 3 or COM3, or a device path, "
         "which has a '/' in it: ./abc for one in this folder)\n"},
        {"device path relative to this folder", none, {"-p", "RELATIVE_SIM", "identify"}, kExitOk, ""},
        {"port 0", none, {"-p", "0", "identify"}, kExitUsage, "vexlo: Wrong port! (--port is '0'; "},
        {"a file with no settings is said so, as vexlo's", none, {"-p", "SIM", "load", "/dev/null"}, kExitOk,
         "vexlo: /dev/null: no settings in the file; nothing to do\n"},
        {"refused value", none, {"-p", "SIM", "set", "off-delay mode 1", "99:00:00"}, kExitRefused,
         "vexlo: Invalid or too big value! ('99:00:00' for Off-delay MODE 1: a duration is hh:mm:ss, up to "
         "17:59:59)\n"},
        {"missing device node", none, {"-p", "/nonexistent/ttyVEXLO", "identify"}, kExitNoDevice,
         "vexlo: /nonexistent/ttyVEXLO open failed!\n  "},
        {"COM number with no device", none, {"-p", "COM250", "get", "pwrsw"}, kExitNoDevice, "vexlo: COM250 open failed!\n  "},
        {"silent device", [](SimFaults& f) { f.silent = true; }, {"-p", "SIM", "identify"}, kExitNoDevice,
         "vexlo: Device not connected! (no valid answer to the identification on SIM)\n"},
        {"replies with wrong checksums", [](SimFaults& f) { f.wrongChecksum = true; }, {"-p", "SIM", "identify"}, kExitNoDevice,
         "vexlo: Device not connected! (no valid answer to the identification on SIM)\n"},
        {"the controller's report of a bad checksum is no answer", [](SimFaults& f) { f.errorCode = 1; },
         {"-p", "SIM", "identify"}, kExitNoDevice, "vexlo: Device not connected! (no valid answer to the identification on SIM)\n"},
        {"noise before every reply", [](SimFaults& f) { f.noiseBefore = {0x00, 0xFF, 0x3F}; },
         {"-p", "SIM", "identify"}, 3, "vexlo: Device not connected! (no valid answer to the identification on SIM)\n"},
        {"line that never falls silent ends at the overall bound", [](SimFaults& f) { f.chatter = true; },
         {"-p", "SIM", "identify"}, 3, "vexlo: Device not connected! (no valid answer to the identification on SIM)\n"},
        {"device that stops answering", [](SimFaults& f) { f.hangUpAfter = 2; }, {"-p", "SIM", "get", "pwrsw"}, 4,
         "vexlo: Device not responding (timeout)!\n"},
        {"error reply", [](SimFaults& f) { f.errorCode = 4; }, {"-p", "SIM", "get", "pwrsw"}, 4,
         "vexlo: Device: Invalid GET EEPROM Message!\n"},
        {"error reply of an unknown code", [](SimFaults& f) { f.errorCode = 7; }, {"-p", "SIM", "identify"}, 4,
         "vexlo: Device: Unknown error (07)!\n"},
        {"identify answered by another frame", [](SimFaults& f) { f.identifyAsFrame = true; },
         {"-p", "SIM", "identify"}, 4, "vexlo: Unexpected reply: 01 01 00 05 F8\n"},
    };
    // clang-format on
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so no fault of the case before is carried over; the table's function
        // then sets only the one it needs.
        SimFaults faults;
        c.faults(faults);
        m_sim.SetFaults(faults);
        const auto withSim = [&](std::string text) {
            for (std::size_t at = text.find("SIM"); at != std::string::npos;
                 at = text.find("SIM", at)) {
                text.replace(at, 3, m_sim.DevicePath());
                // Goes on behind the path just put in, so a path that itself has "SIM" in it is
                // not replaced again and the loop ends.
                at += m_sim.DevicePath().size();
            }
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            // Compared whole and first, because withSim would replace the "SIM" at the end of this
            // word too.
            args.push_back(arg == "RELATIVE_SIM"
                               ? std::filesystem::relative(m_sim.DevicePath()).string()
                               : withSim(arg));
        }
        const ProcessResult r = RunVexlo(args);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << Describe(r);
        const std::string errStart = withSim(c.errStart);
        // Cuts the output to the expected length and compares for equality, so a failure shows the
        // two texts side by side.
        EXPECT_EQ(r.err.substr(0, errStart.size()), errStart) << Describe(r);
        if (c.exitStatus != kExitOk) {
            // A failed command prints nothing on standard output, so a script that reads it does
            // not take half a result for a whole one.
            EXPECT_EQ(r.out, "");
        }
        // A fresh line for the next case: a hung-up line stays down, and bytes of a chattering
        // one wait unread in the terminal's buffer. Faults outlive a restart, so they go first.
        m_sim.SetFaults(SimFaults{});
        m_sim.Stop();
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
    }
}

// Needs no simulator, as no port is used. Only parts of the long texts are pinned, so that the
// wording around them can change.
TEST(VexloHelpTest, HelpVersionAndEachCommandsHelp) {
    const ProcessResult main = RunVexlo({"--help"});
    EXPECT_EQ(main.exitStatus, kExitOk);
    EXPECT_NE(main.out.find("Exit status:\n  0  success"), std::string::npos) << main.out;
    EXPECT_NE(main.out.find("  6  the controller stored a value other than the one written"),
              std::string::npos);
    EXPECT_NE(
        main.out.find(
            "the port gave no valid answer to the identification, whether it stayed silent or\n"
            "     sent noise, replies with wrong checksums or error replies"),
        std::string::npos)
        << "exit status 3 covers more than silence";
    EXPECT_NE(RunVexlo({"monitor", "--help"})
                  .out.find("On a terminal the lines form an aligned table; piped, they "
                            "are CSV with a header"),
              std::string::npos);

    // The help must be the same by both ways of asking, and its first words must name the command
    // that was asked about.
    for (const char* command :
         {"ports", "identify", "list", "get", "set", "dump", "load", "monitor", "help"}) {
        SCOPED_TRACE(command);
        const ProcessResult viaOption = RunVexlo({command, "--help"});
        const ProcessResult viaHelp = RunVexlo({"help", command});
        EXPECT_EQ(viaOption.exitStatus, kExitOk);
        EXPECT_EQ(viaOption.out.rfind(std::string("Usage: vexlo ") + command, 0), 0u)
            << viaOption.out;
        EXPECT_EQ(viaHelp.out, viaOption.out);
    }
    // Checked apart from the others and more loosely: its text only has to mention the command
    // somewhere.
    const ProcessResult simulate = RunVexlo({"simulate", "--help"});
    EXPECT_EQ(simulate.exitStatus, kExitOk);
    EXPECT_NE(simulate.out.find("vexlo simulate"), std::string::npos);

    const ProcessResult version = RunVexlo({"--version"});
    EXPECT_EQ(version.exitStatus, kExitOk);
    // Matches the whole output, so there is one line with the name and a number such as 1 or 1.2.3
    // and nothing more.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vexlo \\d+(\\.\\d+)*\n"))) << version.out;
}

// A path given for the link may already be in use. Only a symbolic link could be replaced there;
// an ordinary file must make the command fail with kExitFailure and a message that names it.
TEST(VexloSimulateTest, ALineThatCannotStartIsReportedAsVexlos) {
    const std::string taken = TempPath("sim-taken");
    WriteFile(taken, "a file of someone else's\n");
    const ProcessResult r = RunVexlo({"simulate", "--link", taken});
    EXPECT_EQ(r.exitStatus, kExitFailure) << Describe(r);
    EXPECT_EQ(r.err, "vexlo: cannot start the simulated controller: " + taken +
                         " exists and is not a symbolic link\n");
    std::remove(taken.c_str());
}

// Both ends are the vexlo program here: one process plays the controller and a second one reads it
// through the link, so simulate is tested as a user would run it.
TEST(VexloSimulateTest, ServesAControllerThatTheToolReads) {
    const std::string link = TempPath("sim-link");
    VexloProcess simulator(
        {"simulate", "--link", link, "--no-line-timing", "--id", "Simulated by CLI"});
    ASSERT_TRUE(simulator.Started());
    // The first complete line of output is taken as the sign that the link is there. Running
    // identify before it could find no port.
    ASSERT_TRUE(simulator.WaitForOutput(
        [&](const std::string& out) { return out.find('\n') != std::string::npos; }));
    const ProcessResult identify = RunVexlo({"--port", link, "identify", "--format", "tsv"});
    EXPECT_EQ(identify.exitStatus, kExitOk) << Describe(identify);
    // The name given with --id is 16 characters long, so no blanks follow it.
    EXPECT_EQ(identify.out, link + "\tSimulated by CLI\n");
    // Being told to end is the normal end for the simulator, so the status expected is kExitOk.
    simulator.Signal(SIGTERM);
    const ProcessResult end = simulator.Finish();
    EXPECT_EQ(end.exitStatus, kExitOk) << Describe(end);
}

}  // namespace
}  // namespace vexlo
