// The text files a person writes, on both systems: the bounded reader's bounds, the byte-order
// mark that Notepad writes, publish's configuration file rules and the password file. Each
// file lies under a folder whose name is beyond ASCII, so that the wide file calls are used on
// Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BoundedText.h"
#include "BrokerOptions.h"
#include "CliApp.h"
#include "CommandLine.h"
#include "FilePath.h"
#include "SettingsFile.h"

namespace vexlo {
namespace {

// It is a plain char pointer, so joining it to a string literal needs a std::string on one side;
// that is why the tables below write std::string(kBom) first.
constexpr const char* kBom = "\xEF\xBB\xBF";

// A folder named "Jürgen 日本" under the test's temporary folder, removed at the end; the test's
// name is part of it, as the suites' tests run side by side, each in a process of its own.
class TextFileTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        m_folder = FilePath(testing::TempDir()) /
                   FilePath("vexlo-" + test + "-J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC");
        std::filesystem::create_directories(m_folder);
        m_path = FilePathText(m_folder / FilePath("publish.conf"));
    }
    void TearDown() override {
        // The overload that takes an error code reports a file system error instead of throwing
        // it, so a folder that cannot be removed does not fail a test that has passed.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // The stream is a temporary, closed at the end of the statement, so the whole text is on disk
    // before a test opens the path. Binary mode keeps "\n" and "\r\n" as the table has them; text
    // mode on Windows would turn each "\n" into CRLF.
    void Write(const std::string& text) {
        std::ofstream(FilePath(m_path), std::ios::binary) << text;
    }

    std::filesystem::path m_folder;
    std::string m_path;
};

// Feeds BoundedLines from memory, so that bounds and marks are tested apart from opening files. A
// "\r" that ends a line is handed on with it and is not counted: 4096 bytes and "\r" come back as
// 4097 bytes, but the same text with an "x" after the "\r" is refused.
TEST(BoundedLinesTest, ALineAndAFileAreTakenAtTheirBoundAndRefusedOnePast) {
    const std::string bound(kMaxTextLineBytes, 'x');
    const struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        std::string problem;  // empty: read to the end
    } cases[] = {
        {"a line of the bound", bound + "\n", {bound}, ""},
        {"a line one past the bound", bound + "x\n", {}, "the line is longer than 4096 bytes"},
        {"a line of the bound that ends in CRLF", bound + "\r\nnext", {bound + "\r", "next"}, ""},
        {"a CR one past the bound is text",
         bound + "\rx",
         {},
         "the line is longer than 4096 bytes"},
        {"a byte-order mark is no part of the first line", kBom + bound + "\n", {bound}, ""},
        {"a file of only a byte-order mark has no line", kBom, {}, ""},
        {"the start of a mark alone is text", "\xEF\xBBx\n", {"\xEF\xBBx"}, ""},
        {"a mark after the start is text", std::string("a\n") + kBom, {"a", kBom}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        BoundedLines lines(in);
        std::vector<std::string> read;
        // Next gives false at the end of the text and also at a line that is refused. Only Problem
        // tells the two apart, so it is looked at after the loop.
        for (std::string line; lines.Next(line);) {
            read.push_back(line);
        }
        if (c.problem.empty()) {
            EXPECT_EQ(read, c.lines);
            EXPECT_EQ(lines.Problem(), "");
        } else {
            // Only a part of the message is compared, and the lines read before the refusal are
            // not compared, so a refused case leaves its lines empty.
            EXPECT_NE(lines.Problem().find(c.problem), std::string::npos) << lines.Problem();
        }
    }
}

TEST_F(TextFileTest, AProfileOfTheSizeLimitOpensAndOneByteMoreIsRefused) {
    // A settings file of THUMP Timeout and comment lines, exactly kMaxTextFileBytes long.
    std::string text = std::string(kBom) + "THUMP Timeout = 3000\n";
    // One "#", 998 dashes and the line end make 1000 bytes, well within the 4096 that a line may
    // have, so that only the size of the file can be refused.
    const std::string comment = "#" + std::string(998, '-') + "\n";
    while (text.size() + comment.size() <= kMaxTextFileBytes) {
        text += comment;
    }
    // Fills the file to the byte. The mark and the setting take 24 bytes, 1048 comments bring that
    // to 1048024, and 552 are left of 1048576: "#", 550 dashes and a line end. At least two bytes
    // must be left here, or the unsigned subtraction would wrap round.
    text += "#" + std::string(kMaxTextFileBytes - text.size() - 2, '-') + "\n";
    ASSERT_EQ(text.size(), kMaxTextFileBytes);
    const struct Case {
        const char* name;
        std::string text;
        bool opens;
    } cases[] = {
        {"exactly the limit", text, true},
        {"one byte more", text + "#", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.text);
        std::ifstream in;
        std::string error;
        // Opening succeeds in both cases. The size is judged while the file is parsed, so the
        // refusal is among the parsed problems and not in error.
        ASSERT_TRUE(OpenTextFile(m_path, in, &error)) << error;
        const ParsedSettings parsed = ParseSettingsFile(in);
        EXPECT_EQ(parsed.problems.empty(), c.opens);
        if (c.opens) {
            ASSERT_EQ(parsed.entries.size(), 1u);
        } else {
            ASSERT_EQ(parsed.problems.size(), 1u);
            EXPECT_NE(parsed.problems.front().text.find("longer than 1048576 bytes"),
                      std::string::npos);
        }
    }
}

// Each setting is compared as the command-line option it becomes: a key with a value gives
// "--key=value", a switch that is true gives "--quiet" alone, and one that is false gives no
// option. A line with a problem adds no option, and the good lines around it still do. Of a key
// given twice the first value stays.
TEST_F(TextFileTest, TheConfigurationFileRules) {
    const struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        std::vector<std::string> problems;  // after "PATH:"
    } cases[] = {
        {"a value is the rest of the line, blanks inside kept",
         "spool = C:\\My Spool Dir  \n",
         {"--spool=C:\\My Spool Dir"},
         {}},
        {"a '#' after a blank starts a comment",
         "broker = mqtt://b # the broker\ntopic = a/b\t# tab\n",
         {"--broker=mqtt://b", "--topic=a/b"},
         {}},
        {"a '#' inside a word is text", "topic = fleet/#1\n", {"--topic=fleet/#1"}, {}},
        {"quotes keep blanks and '#'",
         "spool = \"C:\\a # b \" # comment\ntopic = 'x y'\n",
         {"--spool=C:\\a # b ", "--topic=x y"},
         {}},
        {"a byte-order mark and CRLF line ends, as Notepad writes",
         std::string(kBom) + "port = COM3\r\n# note\r\nquiet = true\r\n",
         {"--port=COM3", "--quiet"},
         {}},
        {"comments, a [publish] section and a switch set to false",
         "; old style\n[publish]\n  # indented\nhome-assistant = false\ninterval = 2\n",
         {"--interval=2"},
         {}},
        {"every problem is listed with its line",
         "port = COM3\nno equals sign\n= 3\ncolour = red\nquiet = maybe\ntopic =\n"
         "broker = \"mqtt://b\nconfig = x\n[monitor]\ninterval = 1\nport = COM4\n",
         {"--port=COM3"},
         {"2: no '=' in 'no equals sign': a setting is key = value", "3: no key before '='",
          "4: unknown key 'colour'", "5: 'quiet' is true or false, not 'maybe'",
          "6: 'topic' needs a value", "7: the value has no closing \"", "8: unknown key 'config'",
          "10: unknown key 'monitor.interval'", "11: unknown key 'monitor.port'"}},
        {"a key given twice names both lines",
         "port = COM3\n\nport = COM4\n",
         {"--port=COM3"},
         {"3: 'port' is given twice (first on line 1)"}},
        {"text after a closing quote",
         "topic = \"a\" b\n",
         {},
         {"1: text after the value's closing quote: 'b'"}},
        {"a line past the bound ends the reading",
         "port = COM3\n" + std::string(5000, '#') + "\n",
         {"--port=COM3"},
         {"2: the line is longer than 4096 bytes: it is no text file of this kind"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.text);
        const ConfigFile file = ReadConfigFile(m_path);
        std::vector<std::string> options;
        for (const ConfigSetting& setting : file.settings) {
            options.push_back(setting.option);
        }
        std::vector<std::string> problems;
        for (const ConfigProblem& problem : file.problems) {
            problems.push_back(problem.text);
        }
        std::vector<std::string> expected;
        for (const std::string& problem : c.problems) {
            expected.push_back(m_path + ":" + problem);
        }
        // Both lists are compared whole and in order, so a problem too many, one left out or one
        // out of place fails the case.
        EXPECT_EQ(options, c.options);
        EXPECT_EQ(problems, expected);
        // A file with bad contents, even one whose reading stopped at a line too long, is not the
        // same as a file that could not be read.
        EXPECT_FALSE(file.unreadable);
    }
}

// Runs the publish command inside the test's own process, with the streams it writes to replaced
// by strings. A value that only the command line's own check refuses must still be reported with
// the path and line it came from, sorted in with the file's other problems.
TEST_F(TextFileTest, ABadFileHasOneStatusAndEveryProblemNamesItsLine) {
    const struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        int status;
        std::vector<std::string> errors;  // after "vexlo: PATH"
    } cases[] = {
        {"a value the command line refuses names its line",
         "broker = mqtt://127.0.0.1:1\n\ninterval = fast\n",
         kExitUsage,
         {":3: invalid --interval 'fast'"}},
        {"each refused value and every other problem",
         "interval = fast\nbroker = ftp://b\ncolour = red\n",
         kExitUsage,
         {":1: invalid --interval 'fast'", ":2: invalid --broker 'ftp://b'",
          ":3: unknown key 'colour'"}},
        {"refused values, each with its line",
         "interval = fast\nbroker = ftp://b\n",
         kExitUsage,
         {":1: invalid --interval 'fast'", ":2: invalid --broker 'ftp://b'"}},
        {"a file that cannot be read", nullptr, kExitFailure, {": "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the file of the case before, so that the case without text finds none.
        // Removing a path that does not exist is no error.
        std::filesystem::remove(FilePath(m_path));
        if (c.text != nullptr) {
            Write(c.text);
        }
        std::ostringstream out;
        std::ostringstream err;
        CliStreams io{out, err};
        EXPECT_EQ(RunCli({"publish", "--config", m_path}, io), c.status);
        std::istringstream lines(err.str());
        std::size_t at = 0;
        for (std::string line; std::getline(lines, line);) {
            if (at < c.errors.size()) {
                // Only the start of each line is compared. For the file that cannot be read this
                // is the path and ": ", since the reason after it is the system's own wording.
                EXPECT_EQ(line.rfind("vexlo: " + m_path + c.errors[at], 0), 0u) << line;
            }
            // Lines beyond the expected ones are counted too, without looking them up in the
            // table, so that the comparison after the loop catches a message too many as well as
            // one too few.
            ++at;
        }
        EXPECT_EQ(at, c.errors.size()) << err.str();
    }
}

// The password is the first line without its mark, line end and trailing blanks; "s3cret \t \r\n"
// gives "s3cret". Blanks inside stay, later lines are ignored, a last line needs no line end, and
// bytes beyond ASCII come through unchanged.
TEST_F(TextFileTest, APasswordFileAsAnEditorLeavesIt) {
    const struct Case {
        const char* name;
        std::string text;
        std::string password;
    } cases[] = {
        {"a line", "s3cret\n", "s3cret"},
        {"a byte-order mark and CRLF", std::string(kBom) + "s3cret\r\n", "s3cret"},
        {"blanks at the end", "s3cret \t \r\nsecond line\n", "s3cret"},
        {"blanks inside are kept", "two words\n", "two words"},
        {"beyond ASCII", "P\xC3\xA4sswort\xE6\x97\xA5", "P\xC3\xA4sswort\xE6\x97\xA5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.text);
        std::string password;
        std::string problem;
        ASSERT_TRUE(ReadPassword(m_path, password, &problem)) << problem;
        EXPECT_EQ(password, c.password);
    }
}

}  // namespace
}  // namespace vexlo
