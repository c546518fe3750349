/*
 * Shows the controller's parameters as a table, and reads, edits, writes, saves and loads them. A
 * Row holds the controller's last answer (held) and a value waiting to be written (newText,
 * newValue, changed). Reading and writing run as one batch of jobs: QueueJobs passes requests to
 * m_comm up to a limit, and HandleReply matches each answer to the oldest job in flight. Edits,
 * profiles and a second batch are refused while one runs. m_generation tags the requests, so
 * answers from an earlier connection or window are dropped. The sheet moves on when
 * FollowConnection, OnConnectionLost and HandleReply are called.
 */
#include "CSettingsDlg.h"

#include <ctime>
#include <sstream>

#include "Cp1252.h"
#include "LocalTime.h"
#include "ParamLookup.h"
#include "ReplyJudge.h"
#include "Requests.h"
#include "Resource.h"
#include "SafeFileWriter.h"
#include "SettingsFile.h"
#include "TextRules.h"
#include "ValueInput.h"
#include "Version.h"
#include "VexloComm.h"

namespace vexlo {

namespace {

// Widths in dialog units.
const std::vector<wnd::TableColumn> kColumns = {
    {"Parameter", 124}, {"Value", 40},  {"New value", 44},
    {"Unit", 34},       {"Range", 112}, {"Note", 150},
};

// A count of 1 gives "1 parameter"; 0 and 2 take the plural, as in "0 parameters".
std::string Plural(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The window's texts are Windows-1252; paths and the settings library's texts are UTF-8.
std::string Shown(const std::string& utf8) {
    return Utf8ToCp1252(utf8);
}

// 1207 as "1,207".
std::string WithThousands(size_t count) {
    std::string digits = std::to_string(count);
    // Works from the right, so an inserted comma never shifts a position still to come: 1234567
    // becomes 1234,567 and then 1,234,567. Up to three digits stay as they are.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path without a slash gives an empty folder, which OnSaveProfile takes as a sign to suggest the
// bare file name.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// The rows are made once and belong to the dialog, not to its window, so values waiting to be
// written survive closing and reopening. A row's position in m_rows is both its line in the table
// and the number a Job carries; rowIndex is a different number, the one ParamRow takes.
CSettingsDlg::CSettingsDlg(VexloComm& comm, CDialog* parent)
    : CDialog(IDD_SETTINGS_DIALOG, parent), m_comm(comm) {
    for (int rowIndex : ListedRowIndexes()) {
        Row row;
        row.rowIndex = rowIndex;
        m_rows.push_back(row);
    }
}

// Inside a destructor this reaches the class's own DestroyWindow, which does nothing when the
// window is already gone.
CSettingsDlg::~CSettingsDlg() {
    DestroyWindow();
}

void CSettingsDlg::Open() {
    if (!IsOpen() && !Create()) {
        return;
    }
    ShowModeless();
}

bool CSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    wnd::Window& window = *GetWindow();
    FillTable();
    // The table takes whatever the window gains; the lines under it widen, the buttons keep
    // to the bottom corners.
    m_layout.Add(window, IDC_SETTINGS_TABLE, wnd::kAnchorAll);
    for (int id : {IDC_SETTINGS_DESCRIPTION, IDC_SETTINGS_STATUS}) {
        m_layout.Add(window, id, wnd::kAnchorLeft | wnd::kAnchorRight | wnd::kAnchorBottom);
    }
    for (int id : {IDC_READ_ALL, IDC_WRITE_CHANGES, IDC_OPEN_PROFILE, IDC_SAVE_PROFILE}) {
        m_layout.Add(window, id, wnd::kAnchorLeft | wnd::kAnchorBottom);
    }
    m_layout.Add(window, IDCANCEL, wnd::kAnchorRight | wnd::kAnchorBottom);
    PlaceBesideParent();
    // Starting from "not connected" makes FollowConnection treat a live connection as new and
    // begin reading. The status is set first so that the progress text can replace it; without a
    // connection it simply stays, and UpdateControls then disables the table and the buttons for
    // batches and profiles.
    m_connected = false;
    SetStatus(kSettingsNotConnected);
    FollowConnection();  // reads all at once when a controller is identified
    UpdateControls();
    return true;
}

bool CSettingsDlg::DestroyWindow() {
    if (!GetWindow()) return false;
    // Answers still on their way find no sheet to show them.
    m_jobs.clear();
    m_inFlight.clear();
    m_batch = Batch::None;
    // Requests already handed to m_comm are not called back here. Their answers still carry the
    // old number, and HandleReply ignores them even if the window has been opened again meanwhile.
    ++m_generation;
    m_connected = false;
    m_layout = wnd::AnchorLayout();
    return CDialog::DestroyWindow();
}

void CSettingsDlg::PlaceBesideParent() {
    // The chart's rule: beside the tester, which moves aside on a screen too small for both.
    wnd::Window* owner = m_parent ? m_parent->GetWindow() : nullptr;
    if (owner) wnd::PlaceBesideOwner(*GetWindow(), *owner, wnd::GetWindowSystem().WorkArea());
}

// Name, unit and range are filled in here once per window; ShowRow handles the columns that
// change. The columns and the row count have to be set before any cell.
void CSettingsDlg::FillTable() {
    wnd::Window& window = *GetWindow();
    window.TableSetColumns(IDC_SETTINGS_TABLE, kColumns);
    window.TableSetRowCount(IDC_SETTINGS_TABLE, static_cast<int>(m_rows.size()));
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const ParamDef& def = ParamRow(m_rows[i].rowIndex);
        const int row = static_cast<int>(i);
        window.TableSetCell(IDC_SETTINGS_TABLE, row, kColumnName, def.name);
        window.TableSetCell(IDC_SETTINGS_TABLE, row, kColumnUnit, def.unit);
        window.TableSetCell(IDC_SETTINGS_TABLE, row, kColumnRange, ValueRangeText(def));
        ShowRow(i);
    }
    if (!m_rows.empty()) window.TableSetCurSel(IDC_SETTINGS_TABLE, 0);
    ShowDescription();
}

// Brings one table line up to date with its Row, and has to be called after each change to held,
// changed, newText or note. The new value is shown while changed is set; clearing that flag blanks
// the cell although newText keeps its text.
void CSettingsDlg::ShowRow(size_t i) {
    wnd::Window* window = GetWindow();
    if (!window) return;
    const Row& row = m_rows[i];
    const int r = static_cast<int>(i);
    window->TableSetCell(IDC_SETTINGS_TABLE, r, kColumnValue,
                         row.held ? row.held->Value() : std::string());
    window->TableSetCell(IDC_SETTINGS_TABLE, r, kColumnNew, row.changed ? row.newText : "");
    window->TableSetCell(IDC_SETTINGS_TABLE, r, kColumnNote, row.note);
    window->TableSetRowMarked(IDC_SETTINGS_TABLE, r, row.changed);
}

void CSettingsDlg::ShowDescription() {
    wnd::Window* window = GetWindow();
    if (!window) return;
    const int sel = window->TableGetCurSel(IDC_SETTINGS_TABLE);
    // With no row selected the description is emptied rather than left over from the previous row.
    const std::string text = sel >= 0 && sel < static_cast<int>(m_rows.size())
                                 ? ParamRow(m_rows[static_cast<size_t>(sel)].rowIndex).description
                                 : "";
    window->SetControlText(IDC_SETTINGS_DESCRIPTION, text);
}

void CSettingsDlg::SetStatus(const std::string& text) {
    if (GetWindow()) GetWindow()->SetControlText(IDC_SETTINGS_STATUS, text);
}

void CSettingsDlg::UpdateControls() {
    wnd::Window* window = GetWindow();
    if (!window) return;
    // Saving needs a held value in every row, so a single failed read keeps Save disabled until a
    // later read succeeds. The table itself stays enabled during a batch, so that the user can
    // still move through the descriptions; OnEditValue refuses the edit.
    const bool idle = m_connected && !IsBusy();
    bool anyChanged = false;
    bool allHeld = true;
    for (const Row& row : m_rows) {
        anyChanged = anyChanged || row.changed;
        allHeld = allHeld && row.held.has_value();
    }
    window->EnableControl(IDC_SETTINGS_TABLE, m_connected);
    window->EnableControl(IDC_READ_ALL, idle);
    window->EnableControl(IDC_WRITE_CHANGES, idle && anyChanged);
    window->EnableControl(IDC_OPEN_PROFILE, idle);
    window->EnableControl(IDC_SAVE_PROFILE, idle && allHeld);
}

// ---- The connection

uint32_t CSettingsDlg::Tag() const {
    // QueueRequest sends this number along with the request and HandleReply compares it with the
    // answer's.
    return m_generation;
}

void CSettingsDlg::FollowConnection() {
    if (!GetWindow()) return;
    // Acts on changes alone: while live and m_connected agree, repeated calls start no new read
    // and merely top up the queue. m_connected has to be set before OnReadAll, which returns at
    // once without it.
    const bool live = m_comm.IsOpen() && m_comm.IsIdentified() && !m_comm.IsScanning();
    if (live && !m_connected) {
        m_connected = true;
        OnReadAll();
    } else if (!live && m_connected) {
        Disconnected("the connection was closed");
    }
    QueueJobs();
}

// Supplies a specific reason. Since m_connected is false afterwards, a following FollowConnection
// that finds the connection down does not replace it with the general text.
void CSettingsDlg::OnConnectionLost(const std::string& why) {
    if (GetWindow() && m_connected) Disconnected(why);
}

// Nothing the controller held is shown once the connection is gone: the values may have changed
// since. Values waiting to be written stay, marked, for the next connection.
void CSettingsDlg::Disconnected(const std::string& why) {
    // Both job lists are walked before they are cleared, because they are the record of which rows
    // had a write outstanding. The notes are set before the ShowRow loop that puts them on screen.
    // The changed flags are left alone, and the new generation shuts out late answers.
    m_connected = false;
    ++m_generation;
    for (const Job& job : m_inFlight) {
        if (job.write) m_rows[job.row].note = "Not written: " + why;
    }
    for (const Job& job : m_jobs) {
        if (job.write) m_rows[job.row].note = "Not written: " + why;
    }
    m_jobs.clear();
    m_inFlight.clear();
    m_batch = Batch::None;
    // An editor still open would end in OnEndEdit, which accepts nothing without a connection.
    if (GetWindow()) GetWindow()->TableCancelEdit(IDC_SETTINGS_TABLE);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i].held.reset();
        ShowRow(i);
    }
    SetStatus(std::string(kSettingsNotConnected) + ": " + why);
    UpdateControls();
}

// The counters are set before anything that displays or tests them. The final FinishBatchIfDone is
// for an empty job list, where no answer would ever arrive to end the batch.
void CSettingsDlg::StartBatch(Batch batch, std::vector<Job> jobs) {
    m_batch = batch;
    m_batchTotal = static_cast<int>(jobs.size());
    m_batchDone = 0;
    m_batchFailed = 0;
    m_jobs.assign(jobs.begin(), jobs.end());
    SetStatus(ProgressText());
    QueueJobs();
    UpdateControls();
    FinishBatchIfDone();
}

// Jobs move from the front of m_jobs to the back of m_inFlight in the order their requests are
// queued. HandleReply relies on that order, so a request must not be queued under this tag without
// its job being added here.
void CSettingsDlg::QueueJobs() {
    while (m_connected && !m_jobs.empty() && m_inFlight.size() < kSheetRequestsInFlight) {
        // A copy, because the element is gone after pop_front.
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        Row& row = m_rows[job.row];
        const ParamDef& def = ParamRow(row.rowIndex);
        // The write request is built from the row when it is sent, and FinishJob builds it again
        // to judge the answer. Both match because newValue cannot be edited while the batch runs.
        m_comm.QueueRequest(
            job.write ? ParamWriteRequest(def, row.newValue) : ParamReadRequest(def), Tag());
        m_inFlight.push_back(job);
    }
}

// m_batchDone counts answers, failed ones included, so the progress reaches the total even when
// some jobs fail.
std::string CSettingsDlg::ProgressText() const {
    const char* verb = m_batch == Batch::Write ? "Writing " : "Reading ";
    return verb + std::to_string(m_batchDone) + " of " + std::to_string(m_batchTotal) + "...";
}

void CSettingsDlg::HandleReply(const VexloMessage& message) {
    if (!GetWindow() || message.Tag() != Tag() || m_inFlight.empty() || message.IsStatus()) {
        return;  // an answer of an earlier connection or window
    }
    // The answer belongs to the oldest request in flight. Status messages were turned away above,
    // so they use up no job.
    const Job job = m_inFlight.front();
    m_inFlight.pop_front();
    FinishJob(job, message);
    ++m_batchDone;
    QueueJobs();
    SetStatus(ProgressText());
    // Comes last so that the summary replaces the progress text: with two reads the line goes from
    // "Reading 1 of 2..." to "Read 2 of 2 parameters."
    FinishBatchIfDone();
}

// Settles one job in its row. Whatever is not a parameter value is a failure; a value becomes
// held, and for a write it must also equal what was sent. The batch counter for failures is raised
// here, the one for answers in HandleReply.
void CSettingsDlg::FinishJob(const Job& job, const VexloMessage& message) {
    Row& row = m_rows[job.row];
    const ParamDef& def = ParamRow(row.rowIndex);
    const Request request =
        job.write ? ParamWriteRequest(def, row.newValue) : ParamReadRequest(def);
    const ReplyMeaning reply = JudgeMessage(message, request);
    if (reply.kind != ReplyKind::ParamValue) {
        ++m_batchFailed;
        if (job.write) {
            // The held value also stays, since the answer brought no other value to put in its
            // place.
            row.note = "Not written: " + reply.text;  // stays marked, for another try
        } else {
            // A value that could not be read again is no longer shown as the controller's, and its
            // absence disables Save.
            row.held.reset();
            row.note = "Read failed: " + reply.text;
        }
        ShowRow(job.row);
        return;
    }
    const ParamReading answer{row.rowIndex, reply.byte2, reply.byte3};
    // Takes what the controller reported, even after a write, so the Value column never shows a
    // number that was merely sent.
    row.held = answer;
    if (!job.write) {
        row.note.clear();
        // A value waiting to be written that the controller now holds is no change any more.
        if (row.changed && RawOf(row.rowIndex, row.newValue) == answer.Raw()) row.changed = false;
        ShowRow(job.row);
        return;
    }
    const ParamReading sent{row.rowIndex, row.newValue.high, row.newValue.low};
    // A write succeeds when the answer repeats the raw value sent. Otherwise the row stays marked,
    // for another try, and the note sets the two values side by side.
    if (answer.Raw() == sent.Raw()) {
        row.changed = false;
        row.note = ValueChangeNote(def, row.newText, row.newValue);
    } else {
        ++m_batchFailed;
        row.note = Shown(MismatchText(sent, answer));
    }
    ShowRow(job.row);
}

void CSettingsDlg::FinishBatchIfDone() {
    // Can be called at any time: without a batch it leaves the status line alone, and with jobs
    // outstanding it waits for the next answer.
    if (m_batch == Batch::None || IsBusy()) return;
    // With 10 jobs and 2 failures a read ends as "Read 8 of 10 parameters; 2 failed." and a write
    // as "8 written, 2 failed."
    const int good = m_batchTotal - m_batchFailed;
    if (m_batch == Batch::Read) {
        SetStatus("Read " + std::to_string(good) + " of " +
                  Plural(m_batchTotal, "parameter", "parameters") +
                  (m_batchFailed ? "; " + std::to_string(m_batchFailed) + " failed" : "") + ".");
    } else {
        SetStatus(std::to_string(good) + " written, " + std::to_string(m_batchFailed) + " failed.");
    }
    // Back to None before the controls are updated, so a further call cannot write the summary
    // over a later status.
    m_batch = Batch::None;
    UpdateControls();
}

// ---- The user's commands

void CSettingsDlg::OnCommand(int controlId, int notification) {
    // Notices from the table end here, known or not. Button clicks without a case of their own,
    // IDCANCEL among them, go on to the base class.
    if (controlId == IDC_SETTINGS_TABLE) {
        switch (notification) {
        case wnd::TBN_SELCHANGE:
            OnSelChange();
            return;
        case wnd::TBN_ACTIVATE:
            OnEditValue();
            return;
        case wnd::TBN_ENDEDIT:
            OnEndEdit();
            return;
        default:
            return;
        }
    }
    if (notification == wnd::BN_CLICKED) {
        switch (controlId) {
        case IDC_READ_ALL:
            OnReadAll();
            return;
        case IDC_WRITE_CHANGES:
            OnWriteChanges();
            return;
        case ID_EDIT_VALUE:
            OnEditValue();
            return;
        case IDC_SAVE_PROFILE:
            OnSaveProfile();
            return;
        case IDC_OPEN_PROFILE:
            OnOpenProfile();
            return;
        default:
            break;
        }
    }
    CDialog::OnCommand(controlId, notification);
}

void CSettingsDlg::OnSize(int width, int height) {
    if (GetWindow()) m_layout.Apply(*GetWindow(), width, height);
}

// Enter opens the editor on the selected row instead of closing the window.
void CSettingsDlg::OnOK() {
    OnEditValue();
}

void CSettingsDlg::OnCancel() {
    DestroyWindow();
}

void CSettingsDlg::OnSelChange() {
    ShowDescription();
}

void CSettingsDlg::OnReadAll() {
    // A second batch would overwrite the job list and counters of the one still running. Values
    // waiting to be written are kept through a read, unless the controller turns out to hold them
    // already.
    if (!m_connected || IsBusy()) return;
    std::vector<Job> jobs;
    for (size_t i = 0; i < m_rows.size(); ++i) jobs.push_back({i, false});
    StartBatch(Batch::Read, jobs);
}

void CSettingsDlg::OnWriteChanges() {
    if (!m_connected || IsBusy()) return;
    std::vector<Job> jobs;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].changed) continue;
        jobs.push_back({i, true});
        // Clears the note of an earlier attempt, so that a failure text seen during or after this
        // batch belongs to it.
        m_rows[i].note.clear();
        ShowRow(i);
    }
    // With nothing marked no batch starts, and the status line keeps its text.
    if (!jobs.empty()) StartBatch(Batch::Write, jobs);
}

void CSettingsDlg::OnEditValue() {
    wnd::Window* window = GetWindow();
    if (!window || !m_connected || IsBusy()) return;
    const int sel = window->TableGetCurSel(IDC_SETTINGS_TABLE);
    if (sel < 0 || sel >= static_cast<int>(m_rows.size())) return;
    const Row& row = m_rows[static_cast<size_t>(sel)];
    // The editor opens with the value waiting to be written, else the controller's, else empty.
    // The guards above keep newValue still while a batch may be building requests from it.
    const std::string text = row.changed ? row.newText : row.held ? row.held->Value() : "";
    window->TableBeginEdit(IDC_SETTINGS_TABLE, sel, kColumnNew, text);
}

// The value is read as `vexlo set` reads it; a text it refuses changes nothing and says why
// in the row.
void CSettingsDlg::OnEndEdit() {
    wnd::Window* window = GetWindow();
    // The connection may have gone or a batch begun while the editor was open; the typed text is
    // then dropped.
    if (!window || !m_connected || IsBusy()) return;
    const int r = window->TableGetEditRow(IDC_SETTINGS_TABLE);
    if (r < 0 || r >= static_cast<int>(m_rows.size())) return;
    Row& row = m_rows[static_cast<size_t>(r)];
    const std::string typed = window->TableGetEditText(IDC_SETTINGS_TABLE);
    const std::string trimmed(TrimBlanks(typed));
    const ParamDef& def = ParamRow(row.rowIndex);
    // The comparison with the held text applies to rows without a waiting value. Where one is
    // waiting, typing the controller's value goes through the parser instead, and the raw
    // comparison below withdraws the change.
    if (trimmed.empty() || (!row.changed && row.held && trimmed == row.held->Value())) {
        // Nothing typed, or the value as it is: no change (an earlier one is withdrawn).
        row.changed = false;
        row.note.clear();
        ShowRow(static_cast<size_t>(r));
        UpdateControls();
        return;
    }
    const TypedValue value = ParseTypedValue(def, trimmed);
    if (!value.value) {
        const std::string why =
            Shown(InvalidValueText(Cp1252ToUtf8(typed), row.rowIndex, value.problem));
        // Returns before newText, newValue and changed are touched, so a value that was already
        // waiting stays as it was. The typed text is converted to UTF-8 for the library's message
        // and the whole message back for the window.
        row.note = why;
        ShowRow(static_cast<size_t>(r));
        SetStatus(why);
        return;
    }
    row.newText = trimmed;
    row.newValue = *value.value;
    // Without a held value there is nothing to compare with, so the typed value counts as a
    // change.
    row.changed = !row.held || RawOf(row.rowIndex, row.newValue) != row.held->Raw();
    row.note.clear();
    ShowRow(static_cast<size_t>(r));
    UpdateControls();
}

// ---- Profiles

void CSettingsDlg::OnSaveProfile() {
    if (!m_connected || IsBusy()) return;
    std::vector<ParamReading> readings;
    // Saves what the controller holds, not the values waiting to be written. One row without a
    // held value stops the save before a file name is asked for, so a saved profile covers every
    // listed row.
    for (const Row& row : m_rows) {
        if (!row.held) {
            AfxMessageBox("Read all parameters before saving them.");
            return;
        }
        readings.push_back(*row.held);
    }
    // One moment serves both the suggested file name and the date in the header.
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTimeOf(now);
    char name[64];
    std::strftime(name, sizeof name, "vexlo-settings-%Y%m%d-%H%M%S.txt", &local);
    const wnd::SaveFileRequest request{
        kSaveProfileTitle, m_lastFolder.empty() ? std::string(name) : m_lastFolder + "/" + name,
        kProfileFilterName, kProfileExtension};
    std::string path;
    if (!wnd::GetWindowSystem().GetSaveFileName(GetWindow(), request, &path)) return;
    // Kept before the write, so the next dialog offers this folder even if saving fails.
    m_lastFolder = FolderOf(path);
    // The tester's caption is the controller's identification while it is connected.
    const std::string identification = m_parent ? m_parent->GetWindowText() : std::string();
    const SettingsHeader header{std::string("vexlotester ") + VEXLO_VERSION,
                                PrintableUtf8(Cp1252ToUtf8(identification)), LocalDateText(now)};
    // The text is completed in memory and then handed over in one call, so the file is written
    // from finished contents.
    std::ostringstream text;
    WriteSettingsFile(text, header, readings);
    std::string error;
    {
        WaitCursor wait(*this);
        error = WriteFileSafely(path, text.str());
    }
    if (!error.empty()) {
        wnd::GetWindowSystem().MessageBox(GetWindow(), "Saving " + Shown(path) + " failed!",
                                          Shown(error));
        return;
    }
    SetStatus("Saved " + Plural(static_cast<int>(readings.size()), "parameter", "parameters") +
              " to " + Shown(BaseName(path)) + ".");
}

// Every problem with its line: the box shows the first few and how many more, so that it fits
// the screen, and holds the whole list behind them.
void CSettingsDlg::ShowProfileProblems(const std::string& path,
                                       const std::vector<SettingsProblem>& problems) {
    std::string shown;
    std::string all;
    for (size_t i = 0; i < problems.size(); ++i) {
        const std::string line =
            "Line " + std::to_string(problems[i].line) + ": " + Shown(problems[i].text) + "\n";
        all += line;
        if (i < kShownProfileProblems) shown += line;
    }
    // The sizes are unsigned, so a plain subtraction would wrap round to a huge number when there
    // are fewer problems than the box shows. With exactly kShownProfileProblems of them nothing is
    // left over and the plain box is used.
    const size_t more =
        problems.size() > kShownProfileProblems ? problems.size() - kShownProfileProblems : 0;
    if (more > 0) shown += "... and " + WithThousands(more) + " more";
    const std::string text = Shown(BaseName(path)) + ": " + WithThousands(problems.size()) +
                             (problems.size() == 1 ? " problem" : " problems") +
                             "; nothing was changed.";
    if (more > 0) {
        wnd::GetWindowSystem().MessageBoxWithList(GetWindow(), text, shown, all);
    } else {
        wnd::GetWindowSystem().MessageBox(GetWindow(), text, shown);
    }
    SetStatus(text);
}

// The whole file is checked before anything changes: a file with a problem is refused whole.
void CSettingsDlg::OnOpenProfile() {
    if (!m_connected || IsBusy()) return;
    const wnd::OpenFileRequest request{kOpenProfileTitle, m_lastFolder, kProfileFilterName,
                                       kProfileExtension};
    std::string path;
    if (!wnd::GetWindowSystem().GetOpenFileName(GetWindow(), request, &path)) return;
    m_lastFolder = FolderOf(path);
    std::string contents;
    std::string error;
    {
        WaitCursor wait(*this);
        // Both limits matter: the size bounds what is held in memory, and the stall time bounds
        // how long the window stands still.
        error = ReadFileBounded(path, kMaxProfileBytes, kProfileStallMs, &contents);
    }
    if (!error.empty()) {
        wnd::GetWindowSystem().MessageBox(GetWindow(), "Opening " + Shown(path) + " failed!",
                                          Shown(error));
        return;
    }
    std::istringstream file(contents);
    const ParsedSettings parsed = ParseSettingsFile(file);
    // No row has been touched up to here, which is what lets a refused file leave the sheet
    // unchanged.
    if (!parsed.problems.empty()) {
        ShowProfileProblems(path, parsed.problems);
        return;
    }
    std::vector<bool> inFile(m_rows.size(), false);
    int differing = 0;
    // Takes the file's values over as values waiting to be written; nothing is sent until the user
    // asks for it. A value equal to the controller's leaves its row unmarked, and it replaces
    // whatever the user had typed there.
    for (const SettingsEntry& entry : parsed.entries) {
        for (size_t i = 0; i < m_rows.size(); ++i) {
            Row& row = m_rows[i];
            if (row.rowIndex != entry.rowIndex) continue;
            inFile[i] = true;
            row.newText = entry.valueText;
            row.newValue = entry.value;
            row.changed = !row.held || RawOf(row.rowIndex, row.newValue) != row.held->Raw();
            row.note = row.changed ? "differs from the file" : "";
            differing += row.changed ? 1 : 0;
        }
    }
    int missing = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // A row the file leaves out keeps a value the user typed: it is still to be written.
        if (!inFile[i]) {
            ++missing;
            m_rows[i].note = "not in the file";
        }
        ShowRow(i);
        // Every row of the file shows its value beside the controller's, changed or not.
        if (inFile[i] && GetWindow()) {
            // Has to follow ShowRow, which blanks this cell for unchanged rows. The next ShowRow
            // for such a row blanks it again.
            GetWindow()->TableSetCell(IDC_SETTINGS_TABLE, static_cast<int>(i), kColumnNew,
                                      m_rows[i].newText);
        }
    }
    // One difference and two rows left out read as "a.txt: 1 value differs from the controller's;
    // 2 parameters are not in the file."
    std::string status = Shown(BaseName(path)) + ": " +
                         Plural(differing, "value differs", "values differ") +
                         " from the controller's";
    if (missing > 0) {
        status += "; " + Plural(missing, "parameter is", "parameters are") + " not in the file";
    }
    SetStatus(status + ".");
    // Write becomes available here if the file marked any row.
    UpdateControls();
}

}  // namespace vexlo
