#include "CVexloTesterDlg.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "CAboutDlg.h"
#include "CChartDlg.h"
#include "CSettingsDlg.h"
#include "CommandLine.h"
#include "DialogTemplate.h"
#include "ParamTables.h"
#include "ReplyJudge.h"
#include "Requests.h"
#include "Resource.h"
#include "ValueConversion.h"
#include "WindowRules.h"

namespace vexlo {

namespace {

// The parameter row that a message selector item stands for, or null (the prompt item, or
// data that names no row).
const ParamDef* RowOfItemData(intptr_t data) {
    if (data < 0 || data >= static_cast<intptr_t>(EepromParamTable.size())) {
        return nullptr;
    }
    return &EepromParamTable[static_cast<size_t>(data)];
}

// ParseParamValue looks for a number no further than the value box's eighth character.
constexpr size_t kValueReadWindow = 8;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the typed text begins with a number within what ParseParamValue reads: blanks, an
// optional sign, then a digit, or a point and a digit. ParseParamValue reads any other text as
// 0, which for a shutdown threshold would be a typo that switches the vehicle's power off.
bool BeginsWithNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
    }
    return i < text.size() && i < kValueReadWindow && IsDigit(text[i]);
}

}  // namespace

CVexloTesterDlg::CVexloTesterDlg(CDialog* parent)
    : CDialog(IDD_TESTER_DIALOG, parent), m_hIcon(IDR_MAINFRAME) {}

// m_comm goes last among the members: it stops the worker and closes the port.
CVexloTesterDlg::~CVexloTesterDlg() = default;

void CVexloTesterDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_REFRESH_RATE, m_cbRefreshRate);
    DDX_Control(pDX, IDC_COM_PORT, m_cbPort);
    DDX_Control(pDX, IDC_OPEN, m_btnOpen);
    DDX_Text(pDX, IDC_VIN, m_strVIN);
    DDX_Text(pDX, IDC_IGN, m_strIGN);
    DDX_Text(pDX, IDC_5V, m_str5V);
    DDX_Text(pDX, IDC_3V3, m_str3V3);
    DDX_Text(pDX, IDC_PSU_STATUS, m_strPsuStatus);
    DDX_Text(pDX, IDC_SYS_FLAGS, m_strSysFlags);
    DDX_Text(pDX, IDC_RAIL_STATUS, m_strRailStatus);
    DDX_Text(pDX, IDC_BLINK_VECTOR, m_strBlinkVector);
    DDX_Control(pDX, IDC_MESSAGE, m_cbMessage);
    DDX_Control(pDX, IDC_VALUE, m_editValue);
    DDX_Text(pDX, IDC_COUNTER_A, m_strCounterA);
    DDX_Text(pDX, IDC_COUNTER_B, m_strCounterB);
    DDX_Control(pDX, IDC_UNIT, m_stUnit);
    DDX_Control(pDX, IDC_DESCRIPTION, m_stDescription);
    DDX_Control(pDX, IDC_RAW_HEX, m_stRawHex);
}

bool CVexloTesterDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    AddAboutMenuItem();
    AddChartMenuItem();
    AddSettingsMenuItem();
    GetWindow()->SetIcon(m_hIcon, true);
    GetWindow()->SetIcon(m_hIcon, false);

    FillPortList();
    if (!m_strPort.empty()) {
        m_cbPort.SetWindowText(m_strPort);
    } else {
        m_cbPort.SetCurSel(0);
    }
    FillRefreshRateList();

    m_pumpTimer = SetTimer(TIMER_PUMP, kPumpPeriodMs);
    m_pollTimer = SetTimer(TIMER_POLL, kInitialPollPeriodMs);

    FillMessageList();
    m_editValue.EnableWindow(false);
    m_cbMessage.EnableWindow(false);
    m_stRawHex.ShowWindow(false);
    CutOffStatusArea();

    if (m_strPort.empty()) {
        m_strPort = kAutoPort;
    }
    m_cbPort.SetWindowText(m_strPort);
    // Connects (or scans) before the window is first shown.
    OnBnClickedOpen();
    return true;
}

void CVexloTesterDlg::AddAboutMenuItem() {
    if (!GetWindow()->HasSystemMenu()) {
        return;
    }
    const char* aboutText = LoadResourceString(IDS_ABOUTBOX);
    if (aboutText == nullptr || *aboutText == '\0') {
        return;
    }
    GetWindow()->AppendSystemMenuSeparator();
    GetWindow()->AppendSystemMenuItem(IDM_ABOUTBOX, aboutText);
}

void CVexloTesterDlg::AddChartMenuItem() {
    const char* chartText = LoadResourceString(IDS_CHART);
    if (GetWindow()->HasSystemMenu() && chartText != nullptr) {
        GetWindow()->AppendSystemMenuItem(IDM_CHART, chartText);
    }
}

void CVexloTesterDlg::OpenChart() {
    if (!m_chartDlg) {
        m_chartDlg = std::make_unique<CChartDlg>(m_history, this);
    }
    m_chartDlg->Open();
}

void CVexloTesterDlg::AddSettingsMenuItem() {
    const char* settingsText = LoadResourceString(IDS_SETTINGS);
    if (GetWindow()->HasSystemMenu() && settingsText != nullptr) {
        GetWindow()->AppendSystemMenuItem(IDM_SETTINGS, settingsText);
    }
}

void CVexloTesterDlg::OpenSettings() {
    if (!m_settingsDlg) {
        m_settingsDlg = std::make_unique<CSettingsDlg>(m_comm, this);
    }
    m_settingsDlg->Open();
}

bool CVexloTesterDlg::IsSelectedRow(int row) const {
    const int item = m_cbMessage.GetCurSel();
    return item > 0 && row >= 0 && m_cbMessage.GetItemData(item) == static_cast<intptr_t>(row);
}

void CVexloTesterDlg::FillPortList() {
    for (int port = 1; port <= kListedPorts; ++port) {
        m_cbPort.AddString(std::to_string(port));
    }
    m_cbPort.AddString(kAutoPort);
}

void CVexloTesterDlg::FillRefreshRateList() {
    for (int k = 0; k < kRefreshRateCount; ++k) {
        m_cbRefreshRate.AddString(std::to_string((k + 1) * kRefreshRateStepMs));
    }
    // Matches the period the poll timer starts with.
    m_cbRefreshRate.SetCurSel(kInitialRefreshRateIndex);
}

void CVexloTesterDlg::FillMessageList() {
    m_cbMessage.AddString(kNoMessageItem);
    m_cbMessage.SetItemData(m_cbMessage.GetCount() - 1, -1);
    for (size_t row = 0; row < EepromParamTable.size(); ++row) {
        if (!IsSelectorRow(EepromParamTable[row])) {
            continue;
        }
        m_cbMessage.AddString(EepromParamTable[row].name);
        m_cbMessage.SetItemData(m_cbMessage.GetCount() - 1, static_cast<intptr_t>(row));
    }
    m_cbMessage.SetCurSel(0);
}

void CVexloTesterDlg::CutOffStatusArea() {
    wnd::Rect rect = GetWindow()->GetWindowRect();
    rect.bottom -= kStatusAreaCutPx;
    GetWindow()->MoveWindow(rect, true);
}

void CVexloTesterDlg::OnSysCommand(unsigned command, intptr_t param) {
    // Matched without the low four bits, which carry extra information: 0x0010 to 0x001F.
    if (wnd::SysCommandId(command) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    if (wnd::SysCommandId(command) == IDM_CHART) {
        OpenChart();
        return;
    }
    if (wnd::SysCommandId(command) == IDM_SETTINGS) {
        OpenSettings();
        return;
    }
    CDialog::OnSysCommand(command, param);
}

void CVexloTesterDlg::OnPaint() {
    // Both window backends draw the minimised window from the icon that OnInitDialog set, and
    // paint the dialog's controls themselves, so the window has nothing of its own to draw.
}

int CVexloTesterDlg::OnQueryDragIcon() const {
    return m_hIcon;
}

bool CVexloTesterDlg::DestroyWindow() {
    m_chartDlg.reset();
    m_settingsDlg.reset();
    KillTimer(m_pumpTimer);
    KillTimer(m_pollTimer);
    return CDialog::DestroyWindow();
}

void CVexloTesterDlg::OnCommand(int controlId, int notification) {
    if (notification == wnd::BN_CLICKED) {
        switch (controlId) {
        case IDOK:
            OnBnClickedOk();
            return;
        case IDCANCEL:
            OnBnClickedCancel();
            return;
        case IDC_OPEN:
            OnBnClickedOpen();
            return;
        case IDC_SEND:
            OnBnClickedSend();
            return;
        default:
            break;
        }
    } else if (notification == wnd::CBN_SELCHANGE) {
        switch (controlId) {
        case IDC_REFRESH_RATE:
            OnCbnSelchangeRefreshRate();
            return;
        case IDC_MESSAGE:
            OnCbnSelchangeMessage();
            return;
        default:
            break;
        }
    }
    CDialog::OnCommand(controlId, notification);
}

// Enter presses Send, never OK: the window closes only through Cancel (Esc, the close box).
void CVexloTesterDlg::OnBnClickedOk() {}

void CVexloTesterDlg::OnBnClickedCancel() {
    OnCancel();
}

void CVexloTesterDlg::OnBnClickedOpen() {
    WaitCursor wait(*this);
    if (m_comm.IsOpen()) {
        Disconnect();
    } else {
        Connect();
    }
}

void CVexloTesterDlg::Connect() {
    UpdateData(true);
    std::string portText = m_cbPort.GetWindowText();
    if (portText == kAutoPort) {
        const int found = m_comm.FindDevice(m_highestPort);
        if (found == -1) {
            AfxMessageBox("Device not found!");
            return;
        }
        // From now on the box names the port, so the next Open goes there without a scan.
        portText = std::to_string(found);
        m_cbPort.SetWindowText(portText);
    }

    std::string failureText;
    bool opened;
    if (!portText.empty() && portText.front() == '/') {
        opened = m_comm.OpenPath(portText);
        failureText = portText + " open failed!";
    } else {
        const int number = ParseLeadingInt(portText);
        if (number == 0) {
            AfxMessageBox("Wrong port!");
            return;
        }
        opened = m_comm.OpenPort(number);
        failureText = "COM" + std::to_string(number) + " open failed!";
    }

    if (opened) {
        m_btnOpen.SetWindowText("Close");
        SetWindowText(kCaptionOpened);
        m_cbPort.EnableWindow(false);
        m_editValue.EnableWindow(false);
        m_cbMessage.EnableWindow(true);
        // The selector is on its prompt since the last close: a new connection shows no texts
        // of an earlier one beside it, and reports every failure afresh.
        ResetParamLabels();
        m_stRawHex.SetWindowText("");
        m_reportedReplyBoxes.clear();
        return;
    }
    SetWindowText(kCaptionOpenFailed);
    AfxMessageBox(failureText, m_comm.OpenFailureDetail());
    m_comm.ClosePort();
    m_btnOpen.SetWindowText("Open");
    m_editValue.EnableWindow(false);
    m_cbPort.EnableWindow(true);
    m_cbMessage.EnableWindow(false);
}

void CVexloTesterDlg::Disconnect() {
    m_history.AddGap(ReadingHistory::NowMs());
    SetWindowText(kCaptionClosed);
    m_comm.ClosePort();
    m_btnOpen.SetWindowText("Open");
    m_editValue.EnableWindow(false);
    m_cbPort.EnableWindow(true);
    m_cbMessage.EnableWindow(false);
    for (int row = 0; row < static_cast<int>(kRamVarCount); ++row) {
        RamReadingString(row)->clear();
    }
    UpdateData(false);
    // A selection made by the program runs no selection handler: no read is queued, and the
    // description and unit keep the last parameter's texts until the next open.
    m_cbMessage.SetCurSel(0);
    SetValueText("");
}

bool CVexloTesterDlg::IsValueBeingTyped() const {
    return m_editValue.IsWindowEnabled() && m_editValue.GetWindowText() != m_valueShown;
}

void CVexloTesterDlg::SetValueText(const std::string& text) {
    m_valueShown = text;
    m_editValue.SetWindowText(text);
}

void CVexloTesterDlg::OnTimer(uintptr_t timerId) {
    if (timerId == TIMER_PUMP) {
        PumpReplies();
        if (m_settingsDlg) m_settingsDlg->FollowConnection();
    } else if (timerId == TIMER_POLL) {
        PollReadings();
    }
    CDialog::OnTimer(timerId);
}

// Not guarded against re-entry: a message box shown for one reply keeps the timers running,
// so a nested tick handles the replies behind it, in order (repeats of a failure on show open
// no box of their own). Each reply is out of the queue before it is handled, so none is
// handled twice.
void CVexloTesterDlg::PumpReplies() {
    if (!m_comm.IsOpen()) {
        return;
    }
    // While a scan runs, the reply queue is the scan's.
    if (!m_comm.IsScanning()) {
        for (auto reply = m_comm.NextReply(); reply != nullptr; reply = m_comm.NextReply()) {
            HandleReply(*reply);
            reply.reset();
            if (m_comm.IsScanning()) {
                break;
            }
        }
    }
    UpdateData(false);
}

void CVexloTesterDlg::PollReadings() {
    if (!m_comm.IsOpen()) {
        return;
    }
    // The limit is tested once per tick and the four reads then go in together.
    if (!m_comm.IsIdentified() || m_comm.PendingRequests() >= kPollQueueLimit) {
        return;
    }
    for (uint8_t address : kPolledRamAddresses) {
        if (!m_comm.IsOpen() || !m_comm.IsIdentified()) {
            break;
        }
        m_comm.QueueRequest(RamReadRequest(address));
    }
}

void CVexloTesterDlg::OnCbnSelchangeRefreshRate() {
    KillTimer(m_pollTimer);
    // The period follows the index, not the item's text; with the list as filled they agree.
    const int index = m_cbRefreshRate.GetCurSel();
    m_pollTimer = SetTimer(TIMER_POLL, static_cast<unsigned>((index + 1) * kRefreshRateStepMs));
}

void CVexloTesterDlg::HandleReply(const VexloMessage& message) {
    const ReplyMeaning reply = JudgeMessage(message);
    // An answer to the settings sheet is the sheet's. It shows here only where its row is the
    // one selected, so the selector never moves for the sheet.
    if (message.Tag() != 0 && !message.IsStatus()) {
        if (m_settingsDlg) m_settingsDlg->HandleReply(message);
        if (reply.kind == ReplyKind::ParamValue && IsSelectedRow(reply.row)) {
            ShowParamValue(reply, /*askedHere=*/false);
        }
        return;
    }
    switch (reply.kind) {
    case ReplyKind::Ignored:
        return;
    case ReplyKind::NotConnected:
    case ReplyKind::NotResponding:
        // Either way the worker has ended. The sheet learns why first; then the connection
        // is closed before the box opens, so that no reading stands behind it as if it were
        // live, the button offers Open and the chart's gap starts when the controller stopped.
        // Only a connection still open is closed here, never a new one opened.
        if (m_settingsDlg) m_settingsDlg->OnConnectionLost(reply.text);
        if (m_comm.IsOpen()) {
            OnBnClickedOpen();
        }
        ShowReplyBox(reply.text);
        return;
    case ReplyKind::DeviceError:  // shown by its code whether or not its checksum holds
    case ReplyKind::WrongChecksum:
    case ReplyKind::Unexpected:
        ShowReplyBox(reply.text);
        return;
    case ReplyKind::Identification:
    case ReplyKind::RamReading:
    case ReplyKind::ParamValue:
        break;
    }
    // The controller answers properly again: a failure that comes back is news.
    m_reportedReplyBoxes.clear();
    if (reply.kind == ReplyKind::Identification) {
        SetWindowText(reply.text);
    } else if (reply.kind == ReplyKind::RamReading) {
        ShowRamReading(reply);
    } else {
        // A write's answer (bit 7) shows like a read's.
        ShowParamValue(reply);
    }
}

// The user closes each failure once: the box's own loop goes on handling replies, and a repeat
// of a failure that is on show, or that was reported with no good reply since, opens nothing.
// A repeat that meets its open box counts as reported when that box closes.
void CVexloTesterDlg::ShowReplyBox(const std::string& text) {
    const bool onShow =
        std::find(m_openReplyBoxes.begin(), m_openReplyBoxes.end(), text) != m_openReplyBoxes.end();
    const bool reported = !m_reportedReplyBoxes.insert(text).second;
    if (onShow || reported) {
        return;
    }
    // Boxes nest with the calls that open them, so the newest is always the last.
    m_openReplyBoxes.push_back(text);
    AfxMessageBox(text);
    m_openReplyBoxes.pop_back();
}

std::string* CVexloTesterDlg::RamReadingString(int row) {
    // In RamVarTable's order.
    std::string* const readings[] = {&m_strVIN,        &m_strIGN,        &m_str5V,
                                     &m_str3V3,        &m_strPsuStatus,  &m_strSysFlags,
                                     &m_strRailStatus, &m_strBlinkVector};
    static_assert(std::size(readings) == kRamVarCount, "one control for each RAM row");
    return row >= 0 && row < static_cast<int>(kRamVarCount) ? readings[row] : nullptr;
}

void CVexloTesterDlg::ShowRamReading(const ReplyMeaning& reply) {
    if (std::string* target = RamReadingString(reply.row)) {
        *target = reply.text;
    }
    if (const auto volts = RamReadingVolts(reply.address, reply.byte3)) {
        m_history.AddReading(static_cast<size_t>(reply.address), *volts, ReadingHistory::NowMs());
    }
}

void CVexloTesterDlg::ShowParamValue(const ReplyMeaning& reply, bool askedHere) {
    if (reply.row < 0) {
        return;
    }
    // What the user is typing stays until Send, Enter or another selection.
    if (!askedHere && IsValueBeingTyped()) {
        return;
    }
    for (int item = 1; item < m_cbMessage.GetCount(); ++item) {
        if (m_cbMessage.GetItemData(item) != static_cast<intptr_t>(reply.row)) {
            continue;
        }
        // Selected by the program: the selection handler does not run, so no new read.
        m_cbMessage.SetCurSel(item);
        m_stRawHex.SetWindowText(reply.rawHex);
        SetValueText(reply.text);
        m_editValue.EnableWindow(true);  // the judge gives listed rows only
        return;
    }
}

void CVexloTesterDlg::OnCbnSelchangeMessage() {
    const int item = m_cbMessage.GetCurSel();
    if (item == wnd::CB_ERR) {
        return;
    }
    if (item == 0) {
        ResetParamLabels();
    } else {
        const ParamDef* row = RowOfItemData(m_cbMessage.GetItemData(item));
        if (row == nullptr) {
            return;
        }
        m_stDescription.SetWindowText(row->description);
        m_stUnit.SetWindowText(row->unit);
        m_comm.QueueRequest(ParamReadRequest(*row));
    }
    // Editable again once the reply display has the parameter's value.
    SetValueText("");
    m_editValue.EnableWindow(false);
    m_stRawHex.SetWindowText("");
}

// The labels of the selector's prompt item: no description, no unit.
void CVexloTesterDlg::ResetParamLabels() {
    m_stDescription.SetWindowText("");
    m_stUnit.SetWindowText(kNoUnit);
}

void CVexloTesterDlg::OnBnClickedSend() {
    const std::string text = m_editValue.GetWindowText();
    const int item = m_cbMessage.GetCurSel();
    if (item <= 0) {
        return;
    }
    const ParamDef* row = RowOfItemData(m_cbMessage.GetItemData(item));
    if (row == nullptr) {
        return;
    }
    // A text without a number at its start is refused rather than written as 0. Otherwise the
    // box is read as typed: the number at its start, held to the row's limits.
    const auto raw = BeginsWithNumber(text) ? ParseParamValue(*row, text) : std::nullopt;
    if (!raw) {
        AfxMessageBox("Invalid or too big value!");
        return;
    }
    // The controller answers with the value as stored, which the reply display then shows.
    m_comm.QueueRequest(ParamWriteRequest(*row, *raw));
}

}  // namespace vexlo
