// The settings sheet in memory against the simulated controller: opened without a connection,
// read all with a failing row, values edited in place, changes written (one failing, one
// rounded to the controller's step), profiles saved and opened, drop-outs while it works, and
// the tester's own value box left alone by the sheet's answers.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "CChartDlg.h"
#include "CSettingsDlg.h"
#include "ParamLookup.h"
#include "SaveFileName.h"
#include "SettingsFile.h"
#include "TesterFixture.h"
#include "TextRules.h"
#include "ValueInput.h"
#include "WindowRules.h"

namespace vexlo::test {
namespace {

constexpr int kTable = IDC_SETTINGS_TABLE;
constexpr int kThumpAddress = 14;  // "THUMP Timeout": two bytes, steps of 10 ms
constexpr int kRetriesAddress = 18;
constexpr int kOffDelayAddress = 40;  // a duration

class SettingsDlgTest : public TesterFixture {
protected:
    SettingsDlgTest() {
        char folder[] = "/tmp/vexlo-sheet-XXXXXX";
        m_folder = mkdtemp(folder) ? folder : "/tmp";
    }
    ~SettingsDlgTest() override {
        DestroyDialog();
        std::system(("rm -rf " + m_folder).c_str());
    }

    wnd::MemWindow& OpenSheet() {
        EXPECT_TRUE(Window().ChooseSystemMenuItem(IDM_SETTINGS));
        wnd::MemWindow* sheet = m_system.FindWindow(IDD_SETTINGS_DIALOG);
        EXPECT_NE(sheet, nullptr);
        return *sheet;
    }
    CSettingsDlg& Sheet() const { return *m_dialog->m_settingsDlg; }
    // Opens the sheet on an identified controller and waits for its first Read all.
    wnd::MemWindow& OpenSheetRead() {
        wnd::MemWindow& sheet = OpenSheet();
        EXPECT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
        return sheet;
    }
    // The sheet's table row of an EEPROM address.
    static int RowOf(int address) {
        const std::vector<int>& rows = ListedRowIndexes();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (ParamRow(rows[i]).address == address) return static_cast<int>(i);
        }
        ADD_FAILURE() << "no listed row at address " << address;
        return -1;
    }
    static std::string Cell(const wnd::MemWindow& sheet, int row, int column) {
        return sheet.TableGetCell(kTable, row, column);
    }
    // The user selects the row, opens its editor with F2, types and presses Enter.
    static void Edit(wnd::MemWindow& sheet, int row, const std::string& text) {
        ASSERT_TRUE(sheet.UserSelectRow(kTable, row));
        ASSERT_TRUE(sheet.PressKey(key::kF2));
        ASSERT_TRUE(sheet.TableIsEditing(kTable));
        ASSERT_TRUE(sheet.UserTypeInEditor(kTable, text));
        ASSERT_TRUE(sheet.PressEnter());
    }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int MarkedRows(const wnd::MemWindow& sheet) const {
        int marked = 0;
        for (int r = 0; r < sheet.TableGetRowCount(kTable); ++r) {
            marked += sheet.TableIsRowMarked(kTable, r) ? 1 : 0;
        }
        return marked;
    }

    std::string m_folder;
};

TEST_F(SettingsDlgTest, OpensDisabledWithoutAControllerAndOnlyOnce) {
    CreateDialog("");  // nothing to find: "Device not found!", closed
    const auto& menu = Window().SystemMenu();
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.back().command, IDM_SETTINGS);
    EXPECT_EQ(menu.back().text, "S&ettings...");

    wnd::MemWindow& sheet = OpenSheet();
    EXPECT_TRUE(sheet.IsShown());
    EXPECT_FALSE(sheet.IsRunningModal());
    EXPECT_EQ(sheet.GetText(), "Settings");
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), "Not connected");
    for (int id : {kTable, IDC_READ_ALL, IDC_WRITE_CHANGES, IDC_OPEN_PROFILE, IDC_SAVE_PROFILE}) {
        EXPECT_FALSE(sheet.IsControlEnabled(id)) << "control " << id;
    }
    EXPECT_TRUE(sheet.IsControlEnabled(IDCANCEL));
    EXPECT_FALSE(sheet.PressKey(key::kF5)) << "F5 finds Read all disabled";

    // One row per listed parameter, in the selector's order, with its unit and range.
    ASSERT_EQ(sheet.TableGetRowCount(kTable), static_cast<int>(ListedRowIndexes().size()));
    const int items = Window().ComboGetCount(IDC_MESSAGE);
    for (int r = 0; r < sheet.TableGetRowCount(kTable); ++r) {
        EXPECT_EQ(Cell(sheet, r, kColumnName), Window().ComboGetItemText(IDC_MESSAGE, r + 1));
        EXPECT_EQ(Cell(sheet, r, kColumnValue), "") << "nothing read";
    }
    EXPECT_EQ(items, sheet.TableGetRowCount(kTable) + 1);
    EXPECT_EQ(Cell(sheet, RowOf(7), kColumnRange), "0.00 - 29.86 [V], steps of 0.1171");
    EXPECT_EQ(Cell(sheet, RowOf(kThumpAddress), kColumnRange), "0 - 655350 [ms], steps of 10");
    EXPECT_EQ(Cell(sheet, RowOf(kOffDelayAddress), kColumnRange), "00:00:00 - 17:59:59 [hh:mm:ss]");
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_DESCRIPTION),
              "Above this voltage IGN is considered ON");
    ASSERT_TRUE(sheet.UserSelectRow(kTable, 0) || !sheet.IsControlEnabled(kTable));

    // Asked for again, the same window comes to the front; Esc closes it alone.
    EXPECT_EQ(&OpenSheet(), &sheet);
    EXPECT_EQ(sheet.ModelessShows(), 2);
    sheet.PressEsc();
    EXPECT_EQ(m_system.FindWindow(IDD_SETTINGS_DIALOG), nullptr);
    EXPECT_NE(m_system.FindWindow(IDD_TESTER_DIALOG), nullptr);
}

// Read all fills every row through the one queue; the failing row says why and the others
// fill. The tester's selector and value box never move for the sheet's answers, except the
// value of the row selected there.
TEST_F(SettingsDlgTest, ReadAllFillsTheRowsAndShowsTheFailedOne) {
    SimLine& line = AddController(1);
    line.SetEeprom(kRetriesAddress, 7);
    SimFaults faults;
    faults.errorAtEepromAddress = 3;
    line.SetFaults(faults);
    CreateIdentified("1");
    ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, MessageItem("Try to turn ON the PSU for N time")));
    ASSERT_TRUE(WaitFor([&] { return Control(IDC_VALUE).text == "7"; }));
    line.SetEeprom(kRetriesAddress, 8);  // the sheet reads the new value
    Window().ResetTextWrites();
    const int selected = Control(IDC_MESSAGE).curSel;

    wnd::MemWindow& sheet = OpenSheetRead();
    const int rows = sheet.TableGetRowCount(kTable);
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), "Read " + std::to_string(rows - 1) +
                                                             " of " + std::to_string(rows) +
                                                             " parameters; 1 failed.");
    EXPECT_EQ(Cell(sheet, RowOf(3), kColumnValue), "");
    EXPECT_EQ(Cell(sheet, RowOf(3), kColumnNote),
              "Read failed: Device: Invalid GET EEPROM Message!");
    EXPECT_EQ(Cell(sheet, RowOf(kRetriesAddress), kColumnValue), "8");
    for (int r = 0; r < rows; ++r) {
        if (r == RowOf(3)) continue;
        EXPECT_NE(Cell(sheet, r, kColumnValue), "") << "row " << r;
        EXPECT_FALSE(sheet.TableIsRowMarked(kTable, r));
    }
    EXPECT_TRUE(m_system.MessageBoxes().empty()) << "the failure is the sheet's, not a box";
    EXPECT_EQ(Control(IDC_MESSAGE).curSel, selected) << "the selector never jumps";
    EXPECT_EQ(Control(IDC_VALUE).text, "8") << "the selected row's answer shows there";
    EXPECT_LE(Window().TextWrites(IDC_VALUE), 1);
    EXPECT_TRUE(sheet.IsControlEnabled(IDC_SAVE_PROFILE) == false) << "a row has no value";

    // F5 reads again: the row comes back once the fault is gone; polling went on meanwhile.
    line.SetFaults(SimFaults{});
    line.ClearRequests();
    ASSERT_TRUE(sheet.PressKey(key::kF5));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_NE(Cell(sheet, RowOf(3), kColumnValue), "");
    EXPECT_EQ(Cell(sheet, RowOf(3), kColumnNote), "");
    EXPECT_TRUE(sheet.IsControlEnabled(IDC_SAVE_PROFILE));
    m_system.RunFor(std::chrono::milliseconds(2500));
    bool polled = false;
    for (const SimRequest& request : line.Requests()) polled = polled || (request.bytes[0] & 0x40);
    EXPECT_TRUE(polled) << "the tester's polling keeps running";
}

TEST_F(SettingsDlgTest, EditsAreReadStrictlyAndBadTextsAreRefusedInPlace) {
    SimLine& line = AddController(1);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    struct Case {
        const char* name;
        int address;
        const char* typed;
        bool changed;      // the row is marked with the text as its new value
        const char* note;  // the row's note after Enter
    };
    const Case cases[] = {
        {"a number", 7, "25.5", true, ""},
        {"blanks around it", kRetriesAddress, " 4 ", true, ""},
        {"a duration", kOffDelayAddress, "01:30:00", true, ""},
        {"a comma", 7, "9,5", false,
         "Invalid or too big value! ('9,5' for Max. allowed VIN voltage: use '.' as the decimal "
         "point)"},
        {"a unit after it", kRetriesAddress, "4 s", false, nullptr},
        {"a duration without seconds", kOffDelayAddress, "1:30", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the row as read.
        ASSERT_TRUE(sheet.PressKey(key::kF5));
        ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
        for (int r = 0; r < sheet.TableGetRowCount(kTable); ++r) {
            if (sheet.TableIsRowMarked(kTable, r)) Edit(sheet, r, "");
        }
        line.ClearRequests();
        const int row = RowOf(c.address);
        Edit(sheet, row, c.typed);
        EXPECT_EQ(sheet.TableIsRowMarked(kTable, row), c.changed);
        if (c.changed) {
            EXPECT_EQ(Cell(sheet, row, kColumnNew), std::string(TrimBlanks(c.typed)));
            EXPECT_TRUE(sheet.IsControlEnabled(IDC_WRITE_CHANGES));
        } else {
            const TypedValue typed = ParseTypedValue(ParamRow(ListedRowIndexes()[row]), c.typed);
            const std::string expected =
                c.note ? c.note : InvalidValueText(c.typed, ListedRowIndexes()[row], typed.problem);
            EXPECT_EQ(Cell(sheet, row, kColumnNote), expected);
            EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), expected);
            EXPECT_EQ(Cell(sheet, row, kColumnNew), "");
        }
        m_system.RunFor(std::chrono::milliseconds(100));
        for (const SimRequest& request : line.Requests()) {
            EXPECT_NE(request.bytes[0] & 0x80, 0x80) << "nothing is written while editing";
        }
    }

    // Esc cancels the editor and leaves the row as it was; double-click opens it as F2 does.
    const int row = RowOf(kRetriesAddress);
    ASSERT_TRUE(sheet.UserDoubleClickRow(kTable, row));
    ASSERT_TRUE(sheet.TableIsEditing(kTable));
    EXPECT_EQ(sheet.TableGetEditText(kTable), Cell(sheet, row, kColumnValue));
    sheet.UserTypeInEditor(kTable, "9");
    sheet.PressEsc();
    EXPECT_FALSE(sheet.TableIsEditing(kTable));
    EXPECT_FALSE(sheet.TableIsRowMarked(kTable, row));
    EXPECT_NE(m_system.FindWindow(IDD_SETTINGS_DIALOG), nullptr) << "Esc in the editor stays there";
}

// Only changed rows are written, one at a time; each row shows the stored value, the rounded
// one says so as vexlo does, the failing one stays marked with why, and the summary counts.
TEST_F(SettingsDlgTest, WriteChangesWritesTheChangedRowsAndKeepsTheFailedOneMarked) {
    SimLine& line = AddController(1);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    Edit(sheet, RowOf(kThumpAddress), "2505");
    Edit(sheet, RowOf(kRetriesAddress), "5");
    Edit(sheet, RowOf(3), "9");
    ASSERT_EQ(MarkedRows(sheet), 3);
    SimFaults faults;
    faults.errorAtEepromAddress = 3;
    line.SetFaults(faults);
    line.ClearRequests();

    ASSERT_TRUE(sheet.PressKey(key::kReturn, key::kControl));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), "2 written, 1 failed.");
    int writes = 0;
    for (const SimRequest& request : line.Requests()) writes += (request.bytes[0] & 0x80) ? 1 : 0;
    EXPECT_EQ(writes, 3);

    const int thump = RowOf(kThumpAddress);
    EXPECT_EQ(Cell(sheet, thump, kColumnValue), "2510");
    EXPECT_EQ(Cell(sheet, thump, kColumnNote), "2505 becomes 2510 (steps of 10)");
    EXPECT_FALSE(sheet.TableIsRowMarked(kTable, thump));
    EXPECT_EQ(Cell(sheet, RowOf(kRetriesAddress), kColumnValue), "5");
    EXPECT_EQ(Cell(sheet, RowOf(kRetriesAddress), kColumnNote), "");
    EXPECT_EQ(line.Eeprom(kRetriesAddress), 5);
    EXPECT_TRUE(sheet.TableIsRowMarked(kTable, RowOf(3)));
    EXPECT_EQ(Cell(sheet, RowOf(3), kColumnNote),
              "Not written: Device: Invalid SET EEPROM Message!");
    EXPECT_EQ(Cell(sheet, RowOf(3), kColumnNew), "9");
    EXPECT_TRUE(m_system.MessageBoxes().empty());

    // Once the fault is gone, the same key writes the one row left.
    line.SetFaults(SimFaults{});
    ASSERT_TRUE(sheet.PressKey(key::kReturn, key::kControl));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), "1 written, 0 failed.");
    EXPECT_EQ(line.Eeprom(3), 9);
    EXPECT_EQ(MarkedRows(sheet), 0);
}

// Ignores SIGXFSZ and limits the size of files written, for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    sighandler_t m_oldHandler;
};

TEST_F(SettingsDlgTest, SaveWritesTheDumpFormatAndAFailedSaveKeepsTheOldFile) {
    SimLine& line = AddController(1);
    line.SetEeprom(kRetriesAddress, 6);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    const std::string path = Path("unit.txt");
    m_system.SetSaveFileHook([&](const wnd::SaveFileRequest&) { return path; });

    ASSERT_TRUE(sheet.PressKey('S', key::kControl));
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("VEXLO-SIM v1.0.7"), std::string::npos) << text;
    EXPECT_NE(text.find("Try to turn ON the PSU for N time = 6\n"), std::string::npos) << text;
    std::istringstream in(text);
    const ParsedSettings parsed = ParseSettingsFile(in);
    EXPECT_TRUE(parsed.problems.empty());
    ASSERT_EQ(parsed.entries.size(), ListedRowIndexes().size());
    for (const SettingsEntry& entry : parsed.entries) {
        SCOPED_TRACE(ParamName(entry.rowIndex));
        const int row = RowOf(ParamRow(entry.rowIndex).address);
        EXPECT_EQ(entry.valueText, Cell(sheet, row, kColumnValue));
    }
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), "Saved 30 parameters to unit.txt.");

    // A save that fails says so and leaves the file as it was.
    std::ofstream(path, std::ios::binary) << "old\n";
    {
        FileSizeLimit limit(16);
        ASSERT_TRUE(sheet.PressKey('S', key::kControl));
    }
    ASSERT_EQ(m_system.MessageTexts(), std::vector<std::string>{"Saving " + path + " failed!"});
    EXPECT_EQ(m_system.MessageBoxes()[0].detail, path + ": File too large");
    EXPECT_EQ(ReadAll(path), "old\n");
}

TEST_F(SettingsDlgTest, AGoodProfileShowsAComparisonAndWritesBackExactly) {
    SimLine& line = AddController(1);
    line.SetEeprom(kRetriesAddress, 6);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    const std::string path = Path("profile.txt");
    std::ofstream(path, std::ios::binary)
        << "# a profile\n"
        << "Try to turn ON the PSU for N time = 6\n"  // as the controller holds it
        << "THUMP Timeout = 2505\n"
        << "Off-delay MODE 0 = 00:10:00\n"
        << "max. allowed vin voltage = 25.5\n";
    m_system.SetOpenFileHook([&](const wnd::OpenFileRequest&) { return path; });

    ASSERT_TRUE(sheet.PressKey('O', key::kControl));
    const int rows = sheet.TableGetRowCount(kTable);
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS),
              "profile.txt: 3 values differ from the controller's; " + std::to_string(rows - 4) +
                  " parameters are not in the file.");
    EXPECT_EQ(MarkedRows(sheet), 3);
    EXPECT_FALSE(sheet.TableIsRowMarked(kTable, RowOf(kRetriesAddress)));
    EXPECT_EQ(Cell(sheet, RowOf(kRetriesAddress), kColumnNew), "6") << "shown beside the value";
    EXPECT_EQ(Cell(sheet, RowOf(kThumpAddress), kColumnNew), "2505");
    EXPECT_EQ(Cell(sheet, RowOf(3), kColumnNote), "not in the file");

    ASSERT_TRUE(sheet.PressKey(key::kReturn, key::kControl));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), "3 written, 0 failed.");
    ASSERT_TRUE(sheet.PressKey(key::kF5));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_EQ(Cell(sheet, RowOf(kThumpAddress), kColumnValue), "2510");
    EXPECT_EQ(Cell(sheet, RowOf(kOffDelayAddress), kColumnValue), "00:10:00");
    EXPECT_EQ(Cell(sheet, RowOf(7), kColumnValue), "25.53");
    EXPECT_EQ(MarkedRows(sheet), 0);
}

TEST_F(SettingsDlgTest, ABadProfileIsRefusedWholeWithItsLines) {
    SimLine& line = AddController(1);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    const std::string path = Path("bad.txt");
    std::ofstream(path, std::ios::binary) << "THUMP Timeout = 2505\n"
                                          << "No such thing = 1\n"
                                          << "THUMP Timeout = 2600\n"
                                          << "Try to turn ON the PSU for N time = 4,5\n";
    m_system.SetOpenFileHook([&](const wnd::OpenFileRequest&) { return path; });
    line.ClearRequests();

    ASSERT_TRUE(sheet.PressKey('O', key::kControl));
    ASSERT_EQ(m_system.MessageTexts(),
              std::vector<std::string>{"bad.txt: 3 problems; nothing was changed."});
    const std::string detail = m_system.MessageBoxes()[0].detail;
    for (const char* line_ : {"Line 2: ", "Line 3: ", "Line 4: "}) {
        EXPECT_NE(detail.find(line_), std::string::npos) << detail;
    }
    EXPECT_NE(detail.find("use '.' as the decimal point"), std::string::npos) << detail;
    EXPECT_EQ(MarkedRows(sheet), 0);
    EXPECT_EQ(Cell(sheet, RowOf(kThumpAddress), kColumnNew), "");
    EXPECT_FALSE(sheet.IsControlEnabled(IDC_WRITE_CHANGES));
    m_system.RunFor(std::chrono::milliseconds(100));
    for (const SimRequest& request : line.Requests()) {
        EXPECT_NE(request.bytes[0] & 0x80, 0x80) << "nothing written";
    }
}

// A controller that stops answering, or a Close, in the middle of the sheet's work: the sheet
// is disabled and says why, shows no value as current, and keeps unwritten changes marked.
TEST_F(SettingsDlgTest, DropOutsWhileReadingAndWritingLeaveNothingShownAsCurrent) {
    struct Case {
        const char* name;
        bool writing;
        bool userCloses;  // else the controller falls silent
        const char* status;
    };
    const Case cases[] = {
        {"silent while reading", false, false, "Not connected: Device not responding (timeout)!"},
        {"silent while writing", true, false, "Not connected: Device not responding (timeout)!"},
        {"closed while writing", true, true, "Not connected: the connection was closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyDialog();
        m_lines.clear();
        m_system.ClearMessageBoxes();
        SimLine& line = AddController(1, /*lineTiming=*/true);
        CreateIdentified("1");
        wnd::MemWindow& sheet = OpenSheetRead();
        if (c.writing) {
            for (int r = 0; r < sheet.TableGetRowCount(kTable); ++r) {
                const bool duration = ParamRow(ListedRowIndexes()[static_cast<size_t>(r)]).kind ==
                                      ValueKind::Duration;
                Edit(sheet, r, duration ? "00:00:01" : "1");
            }
            ASSERT_TRUE(sheet.PressKey(key::kReturn, key::kControl));
        } else {
            ASSERT_TRUE(sheet.PressKey(key::kF5));
        }
        ASSERT_TRUE(WaitFor([&] { return line.RequestCount() >= 4; }));
        ASSERT_TRUE(Sheet().IsBusy());
        if (c.userCloses) {
            ASSERT_TRUE(Window().UserClick(IDC_OPEN));
        } else {
            line.SetFaults([] {
                SimFaults f;
                f.silent = true;
                return f;
            }());
        }
        ASSERT_TRUE(WaitFor([&] { return !Sheet().IsConnected(); }));
        EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), c.status);
        EXPECT_FALSE(Sheet().IsBusy());
        for (int id : {kTable, IDC_READ_ALL, IDC_WRITE_CHANGES, IDC_SAVE_PROFILE}) {
            EXPECT_FALSE(sheet.IsControlEnabled(id)) << "control " << id;
        }
        for (int r = 0; r < sheet.TableGetRowCount(kTable); ++r) {
            EXPECT_EQ(Cell(sheet, r, kColumnValue), "") << "row " << r;
        }
        if (c.writing) {
            EXPECT_TRUE(sheet.TableIsRowMarked(kTable, sheet.TableGetRowCount(kTable) - 1));
            EXPECT_EQ(
                Cell(sheet, sheet.TableGetRowCount(kTable) - 1, kColumnNote),
                std::string("Not written: ") + (c.userCloses ? "the connection was closed"
                                                             : "Device not responding (timeout)!"));
        }
        m_system.RunFor(std::chrono::milliseconds(200));
    }
}

// What the user types in the tester's value box stays there while the sheet reads and writes
// that parameter, until the user sends it; an untouched box follows the sheet's answers.
TEST_F(SettingsDlgTest, TheSheetsAnswersLeaveTheTextBeingTypedInTheTester) {
    SimLine& line = AddController(1);
    CreateIdentified("1");
    ASSERT_TRUE(Window().UserPick(IDC_MESSAGE, MessageItem("THUMP Timeout")));
    ASSERT_TRUE(WaitFor([&] { return Control(IDC_VALUE).enabled; }));
    const std::string held = Control(IDC_VALUE).text;
    ASSERT_FALSE(held.empty());
    ASSERT_TRUE(Window().UserType(IDC_VALUE, "2222"));

    wnd::MemWindow& sheet = OpenSheetRead();
    EXPECT_EQ(Cell(sheet, RowOf(kThumpAddress), kColumnValue), held);
    EXPECT_EQ(Control(IDC_VALUE).text, "2222") << "Read all on opening";
    ASSERT_TRUE(sheet.PressKey(key::kF5));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_EQ(Control(IDC_VALUE).text, "2222") << "F5";
    Edit(sheet, RowOf(kThumpAddress), "2505");
    ASSERT_TRUE(sheet.PressKey(key::kReturn, key::kControl));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_EQ(Cell(sheet, RowOf(kThumpAddress), kColumnValue), "2510");
    EXPECT_EQ(Control(IDC_VALUE).text, "2222") << "Write changes";

    // Send writes the user's text and shows what the controller stored.
    ASSERT_TRUE(Window().UserClick(IDC_SEND));
    ASSERT_TRUE(WaitFor([&] { return Control(IDC_VALUE).text == "2220"; }));
    // Untouched since, the box shows the sheet's next answer for it.
    line.SetEeprom(kThumpAddress, 0);
    line.SetEeprom(kThumpAddress + 1, 100);
    ASSERT_TRUE(sheet.PressKey(key::kF5));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_EQ(Control(IDC_VALUE).text, Cell(sheet, RowOf(kThumpAddress), kColumnValue));
    EXPECT_NE(Control(IDC_VALUE).text, "2220");
}

// A sheet closed in the middle of Read all and opened again at once: the answers to the closed
// sheet's requests arrive first, and none of them is taken for a row of the new one.
TEST_F(SettingsDlgTest, ASheetOpenedAgainDuringReadAllTakesOnlyItsOwnAnswers) {
    SimLine& line = AddController(1, /*lineTiming=*/true);
    // Every row a value of its own, so that an answer taken for the wrong row shows.
    for (int address = 0; address < 64; ++address) {
        line.SetEeprom(address, static_cast<uint8_t>(address * 3 + 1));
    }
    CreateIdentified("1");
    OpenSheet();
    ASSERT_TRUE(WaitFor([&] { return line.RequestCount() >= 3; }));
    ASSERT_TRUE(Sheet().IsBusy());
    m_system.FindWindow(IDD_SETTINGS_DIALOG)->PressEsc();
    ASSERT_EQ(m_system.FindWindow(IDD_SETTINGS_DIALOG), nullptr);

    wnd::MemWindow& sheet = OpenSheetRead();
    const int rows = sheet.TableGetRowCount(kTable);
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS),
              "Read " + std::to_string(rows) + " of " + std::to_string(rows) + " parameters.");
    std::vector<std::string> firstRead;
    for (int r = 0; r < rows; ++r) firstRead.push_back(Cell(sheet, r, kColumnValue));

    // A read with nothing else on the line gives each row's own value.
    ASSERT_TRUE(sheet.PressKey(key::kF5));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(firstRead[static_cast<size_t>(r)], Cell(sheet, r, kColumnValue))
            << ParamRow(ListedRowIndexes()[static_cast<size_t>(r)]).name;
    }
}

// A new name gets ".txt" wherever it is, a folder with a dot in its name included; a name with
// an extension of its own keeps it.
TEST_F(SettingsDlgTest, ANewProfileNameGetsItsExtensionInAnyFolder) {
    AddController(1);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    ASSERT_EQ(mkdir(Path("j.doe").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("run.d").c_str(), 0700), 0);
    char* const cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(m_folder.c_str()), 0);
    struct Case {
        const char* name;
        std::string typed;
        std::string written;  // relative to the test's folder
    };
    const Case cases[] = {
        {"a folder with a dot", Path("j.doe/new"), "j.doe/new.txt"},
        {"a relative folder with a dot", "run.d/new", "run.d/new.txt"},
        {"a name with an extension", Path("run.d/unit.cfg"), "run.d/unit.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_system.SetSaveFileHook([&](const wnd::SaveFileRequest&) { return c.typed; });
        ASSERT_TRUE(sheet.PressKey('S', key::kControl));
        EXPECT_TRUE(m_system.MessageBoxes().empty());
        EXPECT_NE(ReadAll(Path(c.written)).find("THUMP Timeout = "), std::string::npos);
    }
    EXPECT_FALSE(wnd::PathExists(Path("j.doe/new")));
    EXPECT_FALSE(wnd::PathExists(Path("run.d/new")));
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
}

// A value the user typed stays to be written when a profile that leaves its parameter out is
// opened after it; the rows the profile names take its values.
TEST_F(SettingsDlgTest, AnEditSurvivesAProfileThatDoesNotNameItsParameter) {
    SimLine& line = AddController(1);
    line.SetEeprom(kRetriesAddress, 6);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    Edit(sheet, RowOf(kRetriesAddress), "4");
    const std::string path = Path("thump.txt");
    std::ofstream(path, std::ios::binary) << "THUMP Timeout = 2500\n";
    m_system.SetOpenFileHook([&](const wnd::OpenFileRequest&) { return path; });

    ASSERT_TRUE(sheet.PressKey('O', key::kControl));
    EXPECT_TRUE(sheet.TableIsRowMarked(kTable, RowOf(kRetriesAddress)));
    EXPECT_EQ(Cell(sheet, RowOf(kRetriesAddress), kColumnNew), "4");
    EXPECT_EQ(Cell(sheet, RowOf(kRetriesAddress), kColumnNote), "not in the file");
    EXPECT_EQ(MarkedRows(sheet), 2);

    ASSERT_TRUE(sheet.PressKey(key::kReturn, key::kControl));
    ASSERT_TRUE(WaitFor([&] { return !Sheet().IsBusy(); }));
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), "2 written, 0 failed.");
    EXPECT_EQ(line.Eeprom(kRetriesAddress), 4);
    EXPECT_EQ(Cell(sheet, RowOf(kThumpAddress), kColumnValue), "2500");
    EXPECT_EQ(MarkedRows(sheet), 0);
}

// The program at the writing end of a FIFO, on a thread of its own: it opens the FIFO, waits
// `pause`, writes the text (if any) and closes it.
class FifoWriter {
public:
    FifoWriter(const std::string& path, std::string text, std::chrono::milliseconds pause)
        : m_fd(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        // Opened read-write, it counts as a writer at once, before the sheet opens the FIFO.
        m_thread = std::thread([this, text, pause] {
            const auto until = std::chrono::steady_clock::now() + pause;
            while (!m_done && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!text.empty() && write(m_fd, text.data(), text.size()) < 0) ADD_FAILURE();
            close(m_fd);
        });
    }
    ~FifoWriter() {
        m_done = true;
        m_thread.join();
    }

private:
    int m_fd;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Opening a profile never holds the window: a FIFO that no program writes fails at once, one
// whose writer gives nothing fails after the bound, and one with a profile in it is read.
TEST_F(SettingsDlgTest, OpeningAFifoNeverHangsTheWindow) {
    SimLine& line = AddController(1);
    line.SetEeprom(kRetriesAddress, 6);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    m_system.SetOpenFileHook([&](const wnd::OpenFileRequest&) { return fifo; });
    struct Case {
        const char* name;
        bool writer;
        const char* text;  // what the writer writes after its pause
        int pauseMs;
        std::string detail;  // of the box; empty: no box, the profile shown
    };
    const Case cases[] = {
        {"no program writes it", false, "", 0, fifo + ": No program is writing the FIFO"},
        {"a writer that gives nothing", true, "", kProfileStallMs + 3000,
         fifo + ": The program writing the FIFO gave nothing for 5 s"},
        {"a writer with a profile", true, "Try to turn ON the PSU for N time = 3\n", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_system.ClearMessageBoxes();
        std::optional<FifoWriter> writer;
        if (c.writer) writer.emplace(fifo, c.text, std::chrono::milliseconds(c.pauseMs));
        ASSERT_TRUE(sheet.PressKey('O', key::kControl));
        writer.reset();
        if (c.detail.empty()) {
            EXPECT_TRUE(m_system.MessageBoxes().empty()) << m_system.MessageBoxes()[0].detail;
            EXPECT_EQ(Cell(sheet, RowOf(kRetriesAddress), kColumnNew), "3");
            EXPECT_TRUE(sheet.TableIsRowMarked(kTable, RowOf(kRetriesAddress)));
        } else {
            ASSERT_EQ(m_system.MessageTexts(),
                      std::vector<std::string>{"Opening " + fifo + " failed!"});
            EXPECT_EQ(m_system.MessageBoxes()[0].detail, c.detail);
            EXPECT_EQ(MarkedRows(sheet), 0);
        }
    }
}

// A file with more problems than a box can show: the first few with their lines, how many
// more, and the whole list behind them.
TEST_F(SettingsDlgTest, AProfileWithManyProblemsShowsTheFirstAndCountsTheRest) {
    AddController(1);
    CreateIdentified("1");
    wnd::MemWindow& sheet = OpenSheetRead();
    const std::string path = Path("noise.txt");
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 1; i <= 1207; ++i) out << "No such thing " << i << " = 1\n";
    }
    m_system.SetOpenFileHook([&](const wnd::OpenFileRequest&) { return path; });

    ASSERT_TRUE(sheet.PressKey('O', key::kControl));
    ASSERT_EQ(m_system.MessageTexts(),
              std::vector<std::string>{"noise.txt: 1,207 problems; nothing was changed."});
    const wnd::MemMessageBox& box = m_system.MessageBoxes()[0];
    std::istringstream detail(box.detail);
    std::vector<std::string> lines;
    for (std::string l; std::getline(detail, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), kShownProfileProblems + 1) << box.detail;
    EXPECT_EQ(lines.front().rfind("Line 1: ", 0), 0u) << lines.front();
    EXPECT_EQ(lines[kShownProfileProblems - 1].rfind("Line 10: ", 0), 0u);
    EXPECT_EQ(lines.back(), "... and 1,197 more");
    std::istringstream list(box.list);
    size_t listed = 0;
    for (std::string l; std::getline(list, l);) {
        ++listed;
        EXPECT_EQ(l.rfind("Line " + std::to_string(listed) + ": ", 0), 0u) << l;
    }
    EXPECT_EQ(listed, 1207u);
    EXPECT_EQ(sheet.GetControlText(IDC_SETTINGS_STATUS), m_system.MessageTexts()[0]);
    EXPECT_EQ(MarkedRows(sheet), 0);
}

// The chart and the sheet open by one rule: beside the tester and on the screen; where the two
// do not fit side by side as they stand, the tester moves aside, and the window never covers
// its Send and Close.
TEST_F(SettingsDlgTest, TheSheetAndTheChartOpenBesideTheTesterNeverOverSendAndClose) {
    struct Case {
        const char* name;
        unsigned menuItem;
        int dialogId;
        wnd::Rect screen;
    };
    const Case cases[] = {
        {"the sheet, a wide screen", IDM_SETTINGS, IDD_SETTINGS_DIALOG, {0, 0, 1920, 1080}},
        {"the sheet, a laptop's screen", IDM_SETTINGS, IDD_SETTINGS_DIALOG, {0, 0, 1280, 1024}},
        {"the sheet, a small screen", IDM_SETTINGS, IDD_SETTINGS_DIALOG, {0, 0, 1024, 600}},
        {"the chart, a wide screen", IDM_CHART, IDD_CHART_DIALOG, {0, 0, 1920, 1080}},
        {"the chart, a small screen", IDM_CHART, IDD_CHART_DIALOG, {0, 0, 1024, 600}},
    };
    const auto overlap = [](const wnd::Rect& a, const wnd::Rect& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    const auto inside = [](const wnd::Rect& a, const wnd::Rect& area) {
        return a.left >= area.left && a.top >= area.top && a.right <= area.right &&
               a.bottom <= area.bottom;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyDialog();
        m_system.SetWorkArea(c.screen);
        CreateDialog("");
        const wnd::Rect start = Window().GetWindowRect();
        Window().MoveWindow(wnd::CentredRect(c.screen, start.Width(), start.Height()), true);
        ASSERT_TRUE(Window().ChooseSystemMenuItem(c.menuItem));
        const wnd::MemWindow* window = m_system.FindWindow(c.dialogId);
        ASSERT_NE(window, nullptr);
        ASSERT_GT(Window().GetControlRect(IDC_OPEN).Width(), 0);
        const wnd::Rect tester = Window().GetWindowRect();
        const wnd::Rect placed = window->GetWindowRect();
        EXPECT_TRUE(inside(placed, c.screen));
        EXPECT_TRUE(inside(tester, c.screen));
        for (int id : {IDC_SEND, IDC_OPEN}) {  // Open reads "Close" while connected
            wnd::Rect button = Window().GetControlRect(id);
            button = {tester.left + button.left, tester.top + button.top,
                      tester.left + button.right, tester.top + button.bottom};
            EXPECT_FALSE(overlap(placed, button)) << "over control " << id;
        }
        const bool room =
            c.screen.Width() >= tester.Width() + wnd::kBesideOwnerGapPx + placed.Width() ||
            c.screen.Height() >= tester.Height() + wnd::kBesideOwnerGapPx + placed.Height();
        if (room) {
            EXPECT_FALSE(overlap(placed, tester)) << "side by side where they fit";
        }
    }
    DestroyDialog();
    m_system.SetWorkArea(wnd::MemWindowSystem::kScreenRect);
}

}  // namespace
}  // namespace vexlo::test
