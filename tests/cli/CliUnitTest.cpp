// The parts of vexlo run in-process: how names are found, settings files read, command lines
// parsed and texts written; and RunCli where the executable cannot be steered
// (a terminal on stdout or stderr, the COM numbering).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliApp.h"
#include "ComPorts.h"
#include "CommandLine.h"
#include "DeviceSession.h"
#include "ExitStatus.h"
#include "LocalTime.h"
#include "MultiPort.h"
#include "OutputTable.h"
#include "ParamLookup.h"
#include "SettingsFile.h"
#include "SimLine.h"
#include "TextEncoding.h"
#include "ValueInput.h"

namespace vexlo {
namespace {

// An exact match ignores case and is accepted whether or not prefixes are allowed; a prefix counts
// when allowed, and must fit a single name to be Found. NotListed is kept apart from Unknown:
// "ignition debounce" in full is recognised as a parameter that is not offered, while its
// beginning "Ignition D" is as unknown as any stray text. Empty text is Unknown, although it is
// formally a prefix of every name.
TEST(ParamLookupTest, ExactNamesThenUnambiguousPrefixes) {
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
        {"name with quotes", "PWRSW \"push-down\" time", false, Kind::Found,
         "PWRSW \"push-down\" time"},
        {"prefix of several", "Delay between", true, Kind::Ambiguous, "Delay between ON try-outs"},
        {"prefix where none is allowed", "thump", false, Kind::Unknown, ""},
        {"unlisted", "ignition debounce", true, Kind::NotListed, ""},
        {"unlisted prefix is unknown", "Ignition D", true, Kind::Unknown, ""},
        {"empty", "", true, Kind::Unknown, ""},
    };
    // For Unknown and NotListed the kind is the whole expectation, so the found column of those
    // rows stays empty and is not compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParamLookupResult result = LookupParam(c.text, c.prefixAllowed);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Kind::Found) {
            EXPECT_EQ(ParamName(result.rowIndex), c.found);
        } else if (c.kind == Kind::Ambiguous) {
            // Two names begin with "Delay between". The count is asserted, not merely expected,
            // because front() on an empty list would be undefined; found names the candidate that
            // has to come first.
            ASSERT_EQ(result.candidates.size(), 2u);
            EXPECT_EQ(ParamName(result.candidates.front()), c.found);
        }
    }
}

// Names may hold quotes and spaces, so a line is split at its last '='. "Max. allowed VIN voltage
// = = 14.05" therefore yields the name "Max. allowed VIN voltage =", which matches nothing. The
// input also carries a byte-order mark, an indented comment, an empty line and a CR before one
// line end, none of which may cause a problem or become part of a value.
TEST(SettingsFileTest, NameIsEverythingBeforeTheLastSeparator) {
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
    // The file says 500 and the parameter counts in steps of 10, so the stored number is 50, which
    // fits in the low byte.
    EXPECT_EQ(parsed.entries[0].value.low, 50);
    EXPECT_EQ(parsed.entries[1].line, 3);
    EXPECT_EQ(parsed.entries[1].valueText, "01:00:00")
        << "blanks around the value are no part of it";
}

TEST(SettingsFileTest, AFileThatIsNoSettingsFileIsRefusedAtItsBound) {
    const struct {
        const char* name;
        std::string text;
        int line;
        std::string problem;
    } cases[] = {
        {"a line without end (/dev/zero)", "THUMP Timeout = 3000\n" + std::string(100000, '\0'), 2,
         "the line is longer than 4096 bytes: it is no text file of this kind"},
        {"a file without end", std::string(2 * 1024 * 1024, '\n'), 1048577,
         "the file is longer than 1048576 bytes: it is no text file of this kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        const ParsedSettings parsed = ParseSettingsFile(in);
        // Exactly one problem shows that reading stops at the bound: going on through the
        // remaining newlines or NULs must not add further reports.
        ASSERT_EQ(parsed.problems.size(), 1u);
        EXPECT_EQ(parsed.problems[0].line, c.line);
        EXPECT_EQ(parsed.problems[0].text, c.problem);
    }
}

// Bad lines are reported and the good ones around them are still read, so six lines give four
// problems and two entries. 18:00:00 would fit in 16 bits as 64800 seconds, yet it is refused
// because durations end at 17:59:59. An exponent as in 1e3 is refused as well, while a number that
// is merely too large is limited and accepted.
TEST(SettingsFileTest, ValuesAreReadStrictly) {
    std::istringstream in(
        "Off-delay MODE 0 = 1:00:00\n"  // seven characters
        "Hard-off MODE 0 = 17:59:59\n"
        "Hard-off MODE 1 = 18:00:00\n"
        "THUMP Timeout = 1e3\n"
        "Ignition HIGH limit = 99999999999999999999999\n"  // saturates
        "Min. limit for 5V = abc\n");
    const ParsedSettings parsed = ParseSettingsFile(in);
    ASSERT_EQ(parsed.problems.size(), 4u);
    EXPECT_EQ(parsed.problems[0].line, 1);
    EXPECT_EQ(parsed.problems[0].text,
              "Invalid or too big value! ('1:00:00' for Off-delay MODE 0: a duration is hh:mm:ss, "
              "up to 17:59:59)");
    EXPECT_EQ(parsed.problems[1].line, 3);
    EXPECT_EQ(parsed.problems[2].line, 4);
    EXPECT_EQ(parsed.problems[3].line, 6);
    ASSERT_EQ(parsed.entries.size(), 2u);
    // 17:59:59 is 17 * 3600 + 59 * 60 + 59 = 64799 seconds, the longest duration that is accepted.
    EXPECT_EQ(RawOf(parsed.entries[0].rowIndex, parsed.entries[0].value), 64799u);
    // The 23-digit number ends at 255, the largest raw value of this parameter; it must neither
    // wrap round nor be reported as a problem.
    EXPECT_EQ(RawOf(parsed.entries[1].rowIndex, parsed.entries[1].value), 255u);
}

// A typed number is divided by the step, rounded and then limited to what the parameter holds.
// 2505 / 10 = 250.5 rounds up to 251, shown as 2510; .5 / 0.1171 = 4.27 gives 4, shown as 4 *
// 0.1171 = 0.47; 655351 is limited to 65535, shown as 655350. The note compares numbers and not
// spelling, so 0007 and -0 draw none. 0.05 and -0.05 both end at 0, but one was rounded and the
// other limited, and the notes say which.
TEST(ValueInputTest, NumbersAreDividedRoundedAndLimitedAsTheWindowDoes) {
    const struct {
        const char* param;
        const char* typed;
        unsigned raw;      // what is written
        const char* note;  // ValueChangeNote
    } cases[] = {
        {"THUMP Timeout", "+2505", 251, "+2505 becomes 2510 (steps of 10)"},
        {"THUMP Timeout", "2504.9", 250, "2504.9 becomes 2500 (steps of 10)"},
        {"THUMP Timeout", "655350", 65535, ""},
        {"THUMP Timeout", "655351", 65535, "655351 becomes 655350 (the largest it holds)"},
        {"THUMP Timeout", "-0", 0, ""},
        {"Max. allowed VIN voltage", ".5", 4, ".5 becomes 0.47 (steps of 0.1171)"},
        {"Max. allowed VIN voltage", "5.", 43, "5. becomes 5.04 (steps of 0.1171)"},
        {"Max. allowed VIN voltage", "0.05", 0, "0.05 becomes 0.00 (steps of 0.1171)"},
        {"Max. allowed VIN voltage", "-0.05", 0, "-0.05 becomes 0.00 (the smallest it holds)"},
        {"Delay before PSU startup", "0007", 7, ""},
        {"Off-delay MODE 4", "\t00:00:01 ", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " = " + c.typed);
        // Prefixes are off here, so a row of the table has to spell its parameter in full and
        // cannot drift to another one that shares its beginning.
        const int row = LookupParam(c.param, false).rowIndex;
        const TypedValue typed =
            ParseTypedValue(EepromParamTable[static_cast<std::size_t>(row)], c.typed);
        // Asserted because the value is dereferenced below; on failure the parser's own
        // explanation is printed.
        ASSERT_TRUE(typed.value) << typed.problem;
        EXPECT_EQ(RawOf(row, *typed.value), c.raw);
        EXPECT_EQ(
            ValueChangeNote(EepromParamTable[static_cast<std::size_t>(row)], c.typed, *typed.value),
            c.note);
    }
}

// The reading's bytes come high byte first: 0x0E10 is 3600 seconds, 01:00:00, and 0xFFFF is 65535
// seconds, 18:12:15. The second lies beyond the 17:59:59 that the parser accepts, so the dump must
// put a warning comment directly above it. The same row is given twice so that one dump shows both
// forms.
TEST(SettingsFileTest, DumpMarksAValueThatCannotBeWrittenBack) {
    const int row = LookupParam("Off-delay MODE 0", false).rowIndex;
    std::ostringstream out;
    WriteSettingsFile(out, {"vexlo 1", "Unit", "today"},
                      {ParamReading{row, 0x0E, 0x10}, ParamReading{row, 0xFF, 0xFF}});
    const std::string text = out.str();
    // The leading newline in the search text pins the setting to the start of a line, so it cannot
    // be matched inside a comment.
    EXPECT_NE(text.find("\nOff-delay MODE 0 = 01:00:00\n"), std::string::npos);
    EXPECT_NE(text.find("cannot be written back as it is.\nOff-delay MODE 0 = 18:12:15\n"),
              std::string::npos)
        << text;
}

// Each row carries its own check, because the rows look at different fields of the parsed line.
// Together they fix the precedence of the port: an option first, then the environment, then
// "auto". They also fix where vexlo's own options end: at "--", and after simulate, whose
// remaining words go to passThrough untouched even where they look like --port.
TEST(CommandLineTest, ReadsOptionsBeforeAndAfterTheCommand) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* environmentPort;
        std::function<void(const CommandLine&)> check;
        // clang-format off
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
             // The arguments hold the operands alone: the command word and the options are taken
             // out, wherever the options stood.
             EXPECT_EQ(l.arguments, std::vector<std::string>{"pwrsw"});
         }},
        {"negative value is an operand", {"set", "max. allowed", "-5"}, nullptr,
         [](const CommandLine& l) { EXPECT_EQ(l.arguments, (std::vector<std::string>{"max. allowed", "-5"})); }},
        {"after -- everything is an operand", {"set", "--", "--x", "-q"}, nullptr,
         [](const CommandLine& l) {
             // "-q" after "--" is an operand, so it must appear here and must also leave the quiet
             // flag unset.
             EXPECT_EQ(l.arguments, (std::vector<std::string>{"--x", "-q"}));
             EXPECT_FALSE(l.quiet);
         }},
        {"monitor options", {"monitor", "-i", "0.5", "--count", "3"}, nullptr,
         [](const CommandLine& l) {
             EXPECT_DOUBLE_EQ(l.intervalSeconds, 0.5);
             EXPECT_EQ(l.count, 3);
         }},
        {"grouped short options: a flag, then one that takes the next word", {"-qp", "/dev/x", "list"}, nullptr,
         [](const CommandLine& l) {
             // In "-qp" the q takes no value and p ends the word, so p takes the next word,
             // "/dev/x". "list" must then still be recognised as the command and not be swallowed
             // as a value.
             EXPECT_TRUE(l.quiet);
             EXPECT_EQ(l.port, "/dev/x");
             EXPECT_EQ(l.command, "list");
         }},
        {"grouped short options: the rest of the word is the value", {"get", "-qaf", "json"}, nullptr,
         [](const CommandLine& l) {
             EXPECT_TRUE(l.quiet);
             EXPECT_TRUE(l.all);
             EXPECT_EQ(l.format, OutputFormat::Json);
         }},
        {"a value attached after a flag", {"-qp/dev/ttyUSB0", "list"}, nullptr,
         [](const CommandLine& l) { EXPECT_EQ(l.port, "/dev/ttyUSB0"); }},
        {"monitor --reconnect", {"monitor", "-r"}, nullptr, [](const CommandLine& l) { EXPECT_TRUE(l.reconnect); }},
        {"simulate keeps its own options", {"-q", "simulate", "--silent", "--port", "x"}, nullptr,
         [](const CommandLine& l) { EXPECT_EQ(l.passThrough, (std::vector<std::string>{"--silent", "--port", "x"})); }},
        {"one --port is the port, as it always was", {"-p", "3", "load", "f"}, "/dev/ttyUSB3",
         [](const CommandLine& l) {
             // The single port appears both in port, for commands that use one controller, and in
             // ports, the list of those given by option. The environment's port is left out of
             // both, as the option overrides it.
             EXPECT_EQ(l.port, "3");
             EXPECT_EQ(l.ports, std::vector<std::string>{"3"});
         }},
        {"several --port for load, in order", {"-p", "3", "load", "f", "--port", "COM4", "-p/dev/x"}, nullptr,
         [](const CommandLine& l) { EXPECT_EQ(l.ports, (std::vector<std::string>{"3", "COM4", "/dev/x"})); }},
        {"--all-ports for dump", {"dump", "--all-ports", "out"}, "3",
         [](const CommandLine& l) {
             EXPECT_TRUE(l.allPorts);
             EXPECT_TRUE(l.ports.empty()) << "the environment's port is no --port";
         }},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful parse is told by an empty error, so that is asserted before the check looks
        // at the parsed fields.
        const CommandLineResult result = ParseCommandLine(c.args, c.environmentPort);
        ASSERT_EQ(result.error, "");
        c.check(result.commandLine);
    }
}

// The whole message is compared, since it is what the user sees. A bad value is reported under the
// option's long name even when the short one was typed: "-i 0" is reported as --interval. Inside a
// group the single letter is named instead, as '-z' for "-qz". An option that belongs to other
// commands is refused with those commands named.
TEST(CommandLineTest, RefusesBadOptionValues) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error;
        // clang-format off
    } cases[] = {
        {"format", {"list", "--format", "xml"}, "invalid --format 'xml': give text, tsv, csv or json"},
        {"highest", {"--highest", "0", "identify"}, "invalid --highest '0': give a port number from 1 to 256"},
        {"interval", {"monitor", "-i", "0"}, "invalid --interval '0': give seconds from 0.1 to 86400"},
        {"count", {"monitor", "-c", "x"}, "invalid --count 'x': give a whole number of polls, 1 or more"},
        {"missing value", {"get", "--port"}, "option '--port' needs a value"},
        {"value for a flag", {"get", "--all=yes"}, "option '--all' takes no value"},
        {"unknown letter in a group", {"list", "-qz"}, "unknown option '-z'"},
        {"option of another command in a group", {"get", "-qn"}, "unknown option '-n' (it belongs to 'vexlo load')"},
        {"option of two other commands", {"get", "--all-ports"}, "unknown option '--all-ports' (it belongs to 'vexlo load' and 'vexlo dump')"},
        {"several ports for a command of one", {"-p", "3", "-p", "4", "get", "thump"}, "give one --port (several are for load and dump)"},
        {"--all-ports and --port", {"-p", "3", "load", "f", "--all-ports"}, "give --port or --all-ports, not both"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment port is null, so it cannot add to the ports counted here or hide a
        // missing one.
        EXPECT_EQ(ParseCommandLine(c.args, nullptr).error, c.error);
    }
}

// A '/' makes the text a path, even in "../COM3"; without one it must be auto or a COM number from
// 1 upwards, in any letter case. The Windows device prefix is accepted before COM and a number,
// but not before a bare number. An empty kind in a row means that the text is refused, and number
// is 0 for whatever is not a number.
TEST(PortChoiceTest, NumbersPathsAndAuto) {
    using Kind = PortChoice::Kind;
    const struct {
        const char* text;
        std::optional<Kind> kind;
        int number;
        // clang-format off
    } cases[] = {
        {"auto", Kind::Auto, 0}, {"AUTO", Kind::Auto, 0},      {"3", Kind::Number, 3},
        {"com12", Kind::Number, 12}, {"/dev/ttyUSB0", Kind::Path, 0}, {"0", std::nullopt, 0},
        {"-1", std::nullopt, 0},   {"3x", std::nullopt, 0},     {"COM", std::nullopt, 0},
        {"", std::nullopt, 0},     {R"(\\.\COM12)", Kind::Number, 12}, {R"(\\.\com3)", Kind::Number, 3},
        {R"(\\.\)", std::nullopt, 0}, {R"(\\.\COMx)", std::nullopt, 0}, {R"(\\.\12)", std::nullopt, 0},
        {"./ttyV0", Kind::Path, 0}, {"dev/ttyV0", Kind::Path, 0}, {"../COM3", Kind::Path, 0},
        {"ttyV0", std::nullopt, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<PortChoice> choice = ParsePortChoice(c.text);
        // Comparing presence first, and fatally, keeps the dereference of c.kind below valid: once
        // choice holds a value, the row holds one too.
        ASSERT_EQ(choice.has_value(), c.kind.has_value());
        if (choice) {
            EXPECT_EQ(choice->kind, *c.kind);
            EXPECT_EQ(choice->number, c.number);
        }
    }
}

TEST(TextTest, EncodingAndQuoting) {
    EXPECT_EQ(Cp1252ToUtf8("[\xB5s]"), "[\xC2\xB5s]");
    EXPECT_EQ(Cp1252ToUtf8("\x80\x81\x9F"), "\xE2\x82\xAC\xC2\x81\xC5\xB8");
    EXPECT_EQ(PrintableWin1252ToUtf8(std::string("a\x1B[2Jb\x7F", 7)), "a?[2Jb?");
    EXPECT_EQ(PrintableWin1252ToUtf8("\x80\x9D\xB5"), "\xE2\x82\xAC?\xC2\xB5")
        << "undefined bytes are C1 controls";
    EXPECT_EQ(Utf8Width("[\xC2\xB5s]"), 4u);
    EXPECT_EQ(CsvField("plain"), "plain");
    EXPECT_EQ(CsvField("a, b"), "\"a, b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    // A trailing blank is quoted too, so that a reader which trims bare fields keeps it. The
    // padded identifications in the CSV output of load depend on this.
    EXPECT_EQ(CsvField("trailing "), "\"trailing \"");
    EXPECT_EQ(JsonQuote("a\"b\\c\x01"), "\"a\\\"b\\\\c\\u0001\"");
}

// Text is judged by decoded character: a well-formed but unwanted one becomes a single '?',
// however many bytes it has, while a malformed sequence gives one '?' for each of its bytes, so
// the overlong C0 AF gives two. Some literals are split in two because a hex escape takes in every
// hex digit that follows: "\xAE" directly before "exe" would swallow the e.
TEST(TextTest, TextFromAFileIsMaskedForTheTerminal) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain and accented", "Max. \xC2\xB5s \xE2\x82\xAC", "Max. \xC2\xB5s \xE2\x82\xAC"},
        {"escape sequence", "a\x1b[2Jb", "a?[2Jb"},
        {"bell, tab, DEL", "\a\t\x7F", "???"},
        {"C1 control in UTF-8", "x\xC2\x9By", "x?y"},
        {"byte that is no UTF-8", "x\x9By", "x?y"},
        {"overlong form of '/'", "\xC0\xAF", "??"},
        {"cut short at the end", "ok\xE2\x82", "ok??"},
        {"four bytes", "\xF0\x9F\x94\x8C", "\xF0\x9F\x94\x8C"},
        // Invisible format characters reorder or hide what is shown.
        {"right-to-left override",
         "car\xE2\x80\xAE"
         "exe",
         "car?exe"},
        {"zero-width space",
         "car\xE2\x80\x8B"
         "1",
         "car?1"},
        {"first and last bidi isolate", "\xE2\x81\xA6x\xE2\x81\xA9", "?x?"},
        {"byte-order mark inside",
         "a\xEF\xBB\xBF"
         "b",
         "a?b"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a?b"},
        {"a tag character", "a\xF3\xA0\x80\x81", "a?"},
        {"left-to-right mark and the soft hyphen", "\xE2\x80\x8E\xC2\xAD", "??"},
        // Just outside the masked ranges: hair space, en dash, superscript zero.
        {"the neighbours stay", "\xE2\x80\x8A\xE2\x80\x93\xE2\x81\xB0",
         "\xE2\x80\x8A\xE2\x80\x93\xE2\x81\xB0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrintableUtf8(c.text), c.shown);
    }
}

// The name is the port, '_', the identification and ".txt". Blanks, separators, control characters
// and invalid bytes become '_', but those at the ends are dropped: "/dev/ttyUSB0" loses its first
// slash and "VexloSim v1.0.0 " its padding. Valid UTF-8 letters are kept. The '_' after the port
// stays even when nothing is left of the identification, as in "COM7_.txt".
TEST(SettingsFileNameTest, EveryNameIsOneBothSystemsTake) {
    const struct {
        const char* name;
        std::string port;
        std::string identification;
        std::string file;
    } cases[] = {
        {"COM port, padded identification", "COM3", "VexloSim v1.0.0 ", "COM3_VexloSim_v1.0.0.txt"},
        {"device path", "/dev/ttyUSB0", "Unit 7", "dev_ttyUSB0_Unit_7.txt"},
        {"characters Windows refuses", "COM4", "a<b>c:d\"e/f\\g|h?i*j",
         "COM4_a_b_c_d_e_f_g_h_i_j.txt"},
        {"control characters", "COM5", std::string("x\x1b[2J\ty\x7F", 8), "COM5_x_[2J_y.txt"},
        {"trailing dots would vanish on Windows", "COM6", "v1.2...", "COM6_v1.2.txt"},
        {"no identification leaves no device name", "COM7", "    ", "COM7_.txt"},
        {"accented letters stay", "COM8",
         "Pr\xC3\xBC"
         "fstand",
         "COM8_Pr\xC3\xBC"
         "fstand.txt"},
        {"byte that is no UTF-8", "COM9",
         "a\x9B"
         "b",
         "COM9_a_b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsFileName(c.port, c.identification), c.file);
    }
}

// Width is counted in terminal columns: "h-" with four ideographs is 2 + 4 * 2 = 10. A combining
// mark adds nothing, and a byte that is no UTF-8 counts as one column, matching the single '?'
// that masks it. The rows just past the Hangul block and for halfwidth katakana fix the edges of
// the wide ranges.
TEST(TextTest, ScreenWidthCountsWideCharactersTwiceAndMarksNone) {
    const struct {
        const char* name;
        std::string text;
        std::size_t width;
    } cases[] = {
        {"ASCII", "car1", 4},
        {"a two-byte letter", "\xC2\xB5s", 2},
        {"CJK ideographs", "h-\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97", 10},
        {"Hangul syllables, first and last", "\xEA\xB0\x80\xED\x9E\xA3", 4},
        {"one past the Hangul syllables", "\xED\x9E\xA4", 1},
        {"fullwidth A", "\xEF\xBC\xA1", 2},
        {"halfwidth katakana", "\xEF\xBD\xB1", 1},
        {"an emoji of four bytes", "\xF0\x9F\x98\x80", 2},
        {"a combining acute accent", "e\xCC\x81", 1},
        {"a byte that is no UTF-8", "a\x9B", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8Width(c.text), c.width);
    }
    // Cut between characters, never inside a wide one.
    const std::string kanji = "\xE6\xBC\xA2\xE5\xAD\x97";
    // The letter takes one column and an ideograph two, so a limit of 2 leaves a column unused
    // rather than splitting the character; a limit of 3 fits the first ideograph exactly.
    EXPECT_EQ(CutToWidth("a" + kanji, 2), "a");
    EXPECT_EQ(CutToWidth("a" + kanji, 3), "a\xE6\xBC\xA2");
    EXPECT_EQ(CutToWidth("a" + kanji, 5), "a" + kanji);
}

// The first cell is 8 bytes but 6 columns wide, so NAME is padded to 6. Two blanks separate the
// columns, and the second is right-aligned (the true in its definition) to the 3 columns of "100".
// Padding by bytes would shift the rows against each other.
TEST(TextTest, AlignedTableCountsScreenColumnsNotBytes) {
    OutputTable table;
    table.columns = {{"NAME", "name"}, {"B", "b", true}};
    table.rows = {{"h-\xE6\xBC\xA2\xE5\xAD\x97", "1"}, {"car1", "100"}};
    std::ostringstream out;
    WriteTable(out, table, OutputFormat::Text);
    EXPECT_EQ(out.str(), "NAME      B\nh-\xE6\xBC\xA2\xE5\xAD\x97    1\ncar1    100\n");
}

// The first cell has 3 bytes and 2 columns; counted in bytes it would look as wide as "xyz" and
// get one blank too few.
TEST(TextTest, AlignedTableCountsCharactersNotBytes) {
    OutputTable table;
    table.columns = {{"A", "a"}, {"B", "b", true}};
    table.rows = {{"\xC2\xB5s", "1"}, {"xyz", "100"}};
    std::ostringstream out;
    WriteTable(out, table, OutputFormat::Text);
    EXPECT_EQ(out.str(), "A      B\n\xC2\xB5s     1\nxyz  100\n");
}

// The message names the source of the bad text, $VEXLO_PORT or --port, since a user may have
// forgotten the variable. The hint with "./" is added for a bare name, but not for a number or an
// empty text. An empty --port counts as given and is refused; it does not fall back to auto.
TEST(RunCliPortTest, WrongPortSaysWhereThePortTextCameFrom) {
    // A bare name is taken for a device in this folder given without its './'; a number is not.
    const std::string kGive =
        "; give auto, a COM number such as 3 or COM3, or a device path, "
        "which has a '/' in it";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* environment;
        std::string error;
    } cases[] = {
        {"from the environment",
         {"identify"},
         "bogus",
         "$VEXLO_PORT is 'bogus'" + kGive + ": ./bogus for one in this folder"},
        {"from the environment, monitor reconnecting",
         {"monitor", "--reconnect"},
         "bogus",
         "$VEXLO_PORT is 'bogus'" + kGive + ": ./bogus for one in this folder"},
        {"--port over the environment",
         {"--port", "x1", "identify"},
         "3",
         "--port is 'x1'" + kGive + ": ./x1 for one in this folder"},
        {"a number that is no COM number",
         {"--port", "0", "identify"},
         nullptr,
         "--port is '0'" + kGive},
        {"nothing", {"--port", "", "identify"}, nullptr, "--port is ''" + kGive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        std::ostringstream err;
        CliStreams io{out, err};
        EXPECT_EQ(RunCli(c.args, io, c.environment), 2);
        EXPECT_EQ(err.str(), "vexlo: Wrong port! (" + c.error + ")\n");
    }
}

// RunCli with streams that claim to be terminals, and the COM numbering mapped in-process.
class RunCliTest : public testing::Test {
protected:
    // The COM numbering is shared by the whole process, so it is narrowed to one known port: an
    // empty folder replaces the system's port tree, and COM1 is mapped by hand. The simulator has
    // to be started first, because its device path is what gets mapped. The process id in the
    // folder's name keeps suites that run at the same time apart.
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
        m_emptySysfs = testing::TempDir() + "vexlo-cli-sysfs-" + std::to_string(getpid());
        mkdir(m_emptySysfs.c_str(), 0700);
        SetComPortSysfsRoot(m_emptySysfs);
        MapComPort(1, m_sim.DevicePath());
    }
    // Puts the shared numbering back, or later tests in this process would see a COM1 whose device
    // is gone. An empty device removes a mapping. The simulator is a member and is destroyed after
    // this, so the mapping goes before its device does.
    void TearDown() override {
        MapComPort(1, "");
        SetComPortSysfsRoot("/sys/class/tty");
        rmdir(m_emptySysfs.c_str());
    }

    // Empties both buffers first, so that the expectations after a call see that run's output
    // alone. The terminal flag is applied to stdout and stderr alike.
    int Run(const std::vector<std::string>& args, bool terminal) {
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

// Scanned in a recorded tree with no serial port, so that the machine's own ports (its console
// among them) are never opened.
TEST_F(RunCliTest, NoControllerWithinTheHighestPortIsDeviceNotFound) {
    // Takes away the mapping made by SetUp; with the empty port tree nothing is left to scan.
    MapComPort(1, "");
    EXPECT_EQ(Run({"--highest", "1", "identify"}, false), kExitNoDevice) << m_err.str();
    EXPECT_EQ(m_err.str(), "vexlo: Device not found!\n");
}

TEST_F(RunCliTest, PortsListsTheNumberingAndAutoFindsTheMappedController) {
    // rfind with position 0 can match at the very start only, so comparing its result with 0 asks
    // whether the text begins so. Whatever follows the device's tab is left open.
    ASSERT_EQ(Run({"ports", "--format", "tsv"}, false), 0) << m_err.str();
    EXPECT_EQ(m_out.str().rfind("COM1\t" + m_sim.DevicePath() + "\t", 0), 0u) << m_out.str();

    ASSERT_EQ(Run({"ports"}, true), 0) << m_err.str();
    EXPECT_EQ(m_out.str().rfind("PORT  DEVICE", 0), 0u) << "a terminal gets the aligned table";
    // Without --count 1 monitor would go on polling and the call would not return.
    ASSERT_EQ(Run({"--port", "com1", "monitor", "--count", "1"}, true), 0) << m_err.str();
    EXPECT_EQ(m_out.str().rfind("TIME                             VIN", 0), 0u)
        << "monitor too, as its help says";

    ASSERT_EQ(Run({"identify"}, false), 0) << m_err.str();
    // Off a terminal the default is tab-separated, without a header. The blank after v1.0.0
    // belongs to the identification as the controller sends it and must not be trimmed.
    EXPECT_EQ(m_out.str(), "COM1\tVexloSim v1.0.0 \n") << "auto scans and names the port found";

    ASSERT_EQ(Run({"--port", "com1", "get", "pwrsw", "-f", "csv"}, false), 0) << m_err.str();
    EXPECT_EQ(m_out.str().rfind("name,value,unit,raw\n", 0), 0u);
}

// Standard output on a full device: every write fails.
class FullStreamBuffer : public std::streambuf {
protected:
    // The buffer has no storage, so single characters end up here and longer texts in xsputn.
    // Refusing both makes the ostream set its error state, which is what the program has to
    // notice.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(RunCliTest, DumpToAStandardOutputThatCannotBeWrittenFails) {
    FullStreamBuffer full;
    std::ostream out(&full);
    CliStreams io{out, m_err, false, false};
    // Calls RunCli directly, since Run would write to m_out, which cannot fail this way. The dump
    // itself succeeds on COM1, so the status 1 comes from the output.
    EXPECT_EQ(RunCli({"--port", "com1", "dump"}, io), 1);
    EXPECT_EQ(m_err.str(), "vexlo: error writing to standard output\n");
}

TEST_F(RunCliTest, ProgressLineOnlyOnATerminalForLongWork) {
    SimLine timed;  // line timing on: a full read takes about two seconds
    ASSERT_TRUE(timed.Start()) << timed.LastError();
    // The simulator is addressed by its device path and not as COM1, which is still the fixture's
    // own one.
    ASSERT_EQ(Run({"--port", timed.DevicePath(), "get", "--all"}, true), 0) << m_err.str();
    EXPECT_NE(m_err.str().find("\r\033[KReading "), std::string::npos) << "progress drawn";
    // The last four bytes are a carriage return and the escape sequence that erases to the end of
    // the line, so no remnant of the progress text stays on the screen.
    EXPECT_EQ(m_err.str().substr(m_err.str().size() - 4), "\r\033[K") << "and cleared at the end";

    // The same slow read on a terminal, so --quiet is the one thing that can have suppressed the
    // line.
    ASSERT_EQ(Run({"--port", timed.DevicePath(), "--quiet", "get", "--all"}, true), 0);
    EXPECT_EQ(m_err.str(), "") << "--quiet draws none";
}

// --all-ports over the program's COM numbering, mapped in-process with a recorded tree that
// holds no port of the machine: COM1 and COM4 good controllers, COM2 one that hangs up at its
// third request, COM3 one that never answers (no controller, so no line of the output).
class AllPortsTest : public testing::Test {
protected:
    static constexpr int kMaxVinAddress = 7;
    // This value takes two bytes, high byte first, so the low byte is at the next address, where
    // the load test looks for it.
    static constexpr int kThumpAddress = 14;

    // Port n is m_sims[n - 1]. The order matters: the simulators are started before their device
    // paths are mapped, and the port tree is replaced before anything is scanned. The output
    // folder lies beside the replaced tree, not in it, so saved files cannot be taken for ports.
    void SetUp() override {
        m_sysfs = testing::TempDir() + "vexlo-all-ports-" + std::to_string(getpid());
        m_folder = m_sysfs + "-out";
        std::filesystem::create_directories(m_sysfs);
        std::filesystem::create_directories(m_folder);
        SetComPortSysfsRoot(m_sysfs);
        for (SimLine& sim : m_sims) {
            ASSERT_TRUE(sim.Start()) << sim.LastError();
        }
        m_sims[3].SetIdentification("Bench unit 4");
        SimFaults hangUp;
        // Two requests are answered before the line drops, which lets the controller be identified
        // and then fail in its real work. That sets it apart from the silent one, which is not
        // recognised as a controller at all.
        hangUp.hangUpAfter = 3;
        m_sims[1].SetFaults(hangUp);
        SimFaults silent;
        silent.silent = true;
        m_sims[2].SetFaults(silent);
        for (int i = 0; i < kPorts; ++i) {
            MapComPort(i + 1, m_sims[i].DevicePath());
        }
    }
    // Undoes the process-wide mappings before the system's port tree is put back. The folders are
    // removed with their contents, since the dump tests leave files there.
    void TearDown() override {
        for (int i = 0; i < kPorts; ++i) {
            MapComPort(i + 1, "");
        }
        SetComPortSysfsRoot("/sys/class/tty");
        std::filesystem::remove_all(m_sysfs);
        std::filesystem::remove_all(m_folder);
    }

    int Run(const std::vector<std::string>& args) {
        m_out.str("");
        m_err.str("");
        CliStreams io{m_out, m_err, false, false};
        return RunCli(args, io);
    }

    static constexpr int kPorts = 4;
    // Every element is given its options explicitly, so kPorts and this list have to grow
    // together.
    SimLine m_sims[kPorts]{
        SimLine{SimLine::Options{false, ""}}, SimLine{SimLine::Options{false, ""}},
        SimLine{SimLine::Options{false, ""}}, SimLine{SimLine::Options{false, ""}}};
    std::string m_sysfs;
    std::string m_folder;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(AllPortsTest, LoadWritesEveryAnsweringControllerAndReportsTheOneThatFailed) {
    const std::string file = m_folder + "/profile.txt";
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before load opens it.
    std::ofstream(file) << "Max. allowed VIN voltage = 14.05\nTHUMP Timeout = 2500\n";

    // One failed controller decides the exit status, but it must not keep those after it from
    // being written. COM5 is within --highest but mapped to nothing, so it is passed over in
    // silence.
    EXPECT_EQ(Run({"load", file, "--all-ports", "--highest", "5"}), kExitDeviceError)
        << m_err.str();
    // The three numbers are written, unchanged and failed. COM2 dropped out before anything was
    // stored, so both settings of the file count as failed.
    EXPECT_EQ(m_out.str(),
              "COM1\tVexloSim v1.0.0 \t2\t0\t0\n"
              "COM2\tVexloSim v1.0.0 \t0\t0\t2\n"
              "COM4\tBench unit 4    \t2\t0\t0\n")
        << "the silent COM3 has no controller and no line";
    EXPECT_EQ(m_err.str(), "vexlo: COM2: Device not responding (timeout)!\n");
    for (int good : {0, 3}) {
        SCOPED_TRACE(good);
        // 14.05 / 0.1171 = 119.98, rounded to 120, which is 0x78. THUMP Timeout is 2500 / 10 = 250
        // and fits in its low byte.
        EXPECT_EQ(m_sims[good].Eeprom(kMaxVinAddress), 0x78);
        EXPECT_EQ(m_sims[good].Eeprom(kThumpAddress + 1), 250);
    }

    // Loaded again, every answering controller holds the file already.
    // The line hung up: plugged in again, on a new pseudo-terminal, without the fault.
    m_sims[1].Stop();
    // The restart gives the simulator a new device path, so the fault is cleared and COM2 mapped
    // again before the next run; the old mapping would lead to a device that no longer exists.
    ASSERT_TRUE(m_sims[1].Start()) << m_sims[1].LastError();
    m_sims[1].SetFaults(SimFaults{});
    MapComPort(2, m_sims[1].DevicePath());
    EXPECT_EQ(Run({"load", file, "--all-ports", "--highest", "5", "-f", "csv"}), kExitOk)
        << m_err.str();
    // COM1 and COM4 report 0 written and 2 unchanged: load compares with what is stored and skips
    // equal values. COM2 now takes both. The identifications are quoted because they end in
    // blanks.
    EXPECT_EQ(m_out.str(),
              "port,identification,written,unchanged,failed\n"
              "COM1,\"VexloSim v1.0.0 \",0,2,0\n"
              "COM2,\"VexloSim v1.0.0 \",2,0,0\n"
              "COM4,\"Bench unit 4    \",0,2,0\n");
}

TEST_F(AllPortsTest, DumpSavesOneFileAControllerNamedAfterPortAndIdentification) {
    EXPECT_EQ(Run({"dump", "--all-ports", m_folder, "--highest", "5"}), kExitDeviceError)
        << m_err.str();
    const std::string com1 = m_folder + "/COM1_VexloSim_v1.0.0.txt";
    const std::string com4 = m_folder + "/COM4_Bench_unit_4.txt";
    // COM2 was identified, so it keeps its line, but the file column is empty because its dump was
    // not completed.
    EXPECT_EQ(m_out.str(), "COM1\tVexloSim v1.0.0 \t" + com1 + "\nCOM2\tVexloSim v1.0.0 \t\n" +
                               "COM4\tBench unit 4    \t" + com4 + "\n");
    EXPECT_EQ(m_err.str(), "vexlo: COM2: Device not responding (timeout)!\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared. The exact list also shows that the failed COM2 left no partial file behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"COM1_VexloSim_v1.0.0.txt", "COM4_Bench_unit_4.txt"}));

    // Each file is a whole dump that loads back.
    std::ifstream saved(com4);
    const ParsedSettings parsed = ParseSettingsFile(saved);
    EXPECT_TRUE(parsed.problems.empty());
    // As many entries as there are listed parameters: nothing was left out, and each value could
    // be read back without a problem.
    EXPECT_EQ(parsed.entries.size(), ListedRowIndexes().size());
}

TEST_F(AllPortsTest, NoControllerOnAnyPortIsDeviceNotFound) {
    // The simulators keep running, but without a mapping the scan has no way to reach them.
    for (int i = 0; i < kPorts; ++i) {
        MapComPort(i + 1, "");
    }
    EXPECT_EQ(Run({"dump", "--all-ports", m_folder}), kExitNoDevice);
    EXPECT_EQ(m_err.str(), "vexlo: Device not found!\n");
    EXPECT_EQ(m_out.str(), "");
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// The offset is worked out by hand (Windows' %z gives the zone's name); here it must agree with
// the C library's %z in zones east and west of UTC, with half hours, in and out of summer time.
TEST(LocalTimeTest, UtcOffsetAgreesWithTheCLibrary) {
    // The zones cover offsets that simple arithmetic gets wrong: St John's is behind UTC by hours
    // and a half, Chatham ahead by three quarters of an hour. Chatham has its summer time in
    // January and Berlin in July, so both moments are needed.
    const char* const zones[] = {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kolkata",
                                 "Pacific/Chatham"};
    const std::time_t moments[] = {0, 1704067200 /* January 2024 */, 1719792000 /* July 2024 */};
    const char* const saved = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the text that getenv returned. Afterwards the
    // pointer serves only to tell whether TZ was set at all.
    const std::string previous = saved != nullptr ? saved : "";
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        // The C library takes over a changed TZ when tzset is called; without it the conversions
        // below could still use the previous zone.
        tzset();
        for (const std::time_t moment : moments) {
            SCOPED_TRACE(std::string(zone) + " at " + std::to_string(moment));
            const std::tm local = LocalTimeOf(moment);
            // "%z" writes a sign and four digits, six bytes with the terminator.
            char expected[16];
            std::strftime(expected, sizeof expected, "%z", &local);
            EXPECT_EQ(UtcOffsetText(moment), expected);
        }
    }
    // An absent TZ is removed again and not set to an empty text, since an empty TZ is not the
    // same as none: without the variable the system's own zone applies.
    if (saved != nullptr) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // Makes the restored zone take effect for whatever runs later in this process.
    tzset();
}

}  // namespace
}  // namespace vexlo
