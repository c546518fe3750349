// CVexloTesterDlg: the tester's main window. It owns the connection to the controller, polls
// the live readings, shows every reply and reads and writes the controller's parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Afx.h"
#include "ReadingHistory.h"
#include "ReplyJudge.h"
#include "VexloComm.h"
#include "VexloMessage.h"

namespace vexlo {

class CChartDlg;
class CSettingsDlg;

// Window timers of the main window.
constexpr uintptr_t TIMER_PUMP = 1;  // hands replies to the display and refreshes the controls
constexpr uintptr_t TIMER_POLL = 2;  // queues the four RAM readings
constexpr unsigned kPumpPeriodMs = 10;
constexpr unsigned kInitialPollPeriodMs = 2000;
// The refresh-rate box lists kRefreshRateStepMs, 2 x kRefreshRateStepMs ... kRefreshRateCount
// times; item k stands for (k + 1) x kRefreshRateStepMs.
constexpr int kRefreshRateStepMs = 1000;
constexpr int kRefreshRateCount = 10;
constexpr int kInitialRefreshRateIndex = 1;
// Polling adds its reads only while fewer requests than this wait, so a silent controller
// never lets the queue grow past eight.
constexpr int32_t kPollQueueLimit = 5;
// The port box lists COM1 to kListedPorts and then "Auto".
constexpr int kListedPorts = 10;
// A scan with "Auto" tries COM1 up to this unless the command line says otherwise.
constexpr int kDefaultHighestPort = 10;
// Pixels cut off the bottom of the window at start: the Status group (60 dialog units at
// 96 dpi). A fixed number of pixels on purpose, so larger fonts leave part of it visible.
constexpr int kStatusAreaCutPx = 98;
// The four RAM readings that polling asks for: VIN, IGN, 5 V rail, 3.3 V rail.
constexpr uint8_t kPolledRamAddresses[] = {0, 1, 2, 3};

constexpr const char* kAutoPort = "Auto";
constexpr const char* kCaptionClosed = "Vexlo";
constexpr const char* kCaptionOpened = "Vexlo - COM OK";
constexpr const char* kCaptionOpenFailed = "Vexlo - COM failed";
constexpr const char* kNoMessageItem = "Select a message ...";
constexpr const char* kNoUnit = "[---]";

class CVexloTesterDlg : public CDialog {
public:
    explicit CVexloTesterDlg(CDialog* parent = nullptr);
    ~CVexloTesterDlg() override;

    bool DestroyWindow() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;

    // The message map: the buttons and selection changes of this window.
    void OnCommand(int controlId, int notification) override;
    void OnSysCommand(unsigned command, intptr_t param) override;
    void OnTimer(uintptr_t timerId) override;

    // The backend draws the minimised window's icon itself; these keep the window's side.
    void OnPaint();
    int OnQueryDragIcon() const;

    void OnBnClickedOk();
    void OnBnClickedCancel();
    void OnBnClickedOpen();
    void OnCbnSelchangeRefreshRate();
    void OnCbnSelchangeMessage();
    void OnBnClickedSend();

    // Shows one reply or status report; the caller keeps it.
    void HandleReply(const VexloMessage& message);

    // Members in the order the window's code relies on (the connection is destroyed last).
    int m_hIcon;  // resource id of the window icon
    VexloComm m_comm;
    uintptr_t m_pumpTimer = 0;
    uintptr_t m_pollTimer = 0;
    int m_highestPort = kDefaultHighestPort;
    std::string m_strPort;
    CComboBox m_cbRefreshRate;
    CComboBox m_cbPort;
    CButton m_btnOpen;
    std::string m_strVIN;
    std::string m_strIGN;
    std::string m_str5V;
    std::string m_str3V3;
    std::string m_strPsuStatus;
    std::string m_strSysFlags;
    std::string m_strRailStatus;
    std::string m_strBlinkVector;
    CComboBox m_cbMessage;
    CEdit m_editValue;
    std::string m_strCounterA;  // never set: the label stays blank
    std::string m_strCounterB;  // never set: the label stays blank
    CStatic m_stUnit;
    CStatic m_stDescription;
    CStatic m_stRawHex;
    // Every reading shown, for the chart window (which is made when first asked for).
    ReadingHistory m_history;
    std::unique_ptr<CChartDlg> m_chartDlg;
    // The settings sheet, made when first asked for; it shares the connection.
    std::unique_ptr<CSettingsDlg> m_settingsDlg;

private:
    void AddAboutMenuItem();
    void AddChartMenuItem();
    void OpenChart();
    void AddSettingsMenuItem();
    void OpenSettings();
    // Whether the selector shows this parameter row now.
    bool IsSelectedRow(int row) const;
    void FillPortList();
    void FillRefreshRateList();
    void FillMessageList();
    void CutOffStatusArea();
    void Connect();
    void Disconnect();
    bool OpenPortText(const std::string& portText, std::string& failureText);
    void PumpReplies();
    void PollReadings();
    void ResetParamLabels();
    void ShowReplyBox(const std::string& text);
    void ShowRamReading(const ReplyMeaning& reply);
    // Shows a parameter's value in the selector and the value box. An answer the user did not
    // ask for in this window (the sheet's) leaves a value box that the user is typing in alone.
    void ShowParamValue(const ReplyMeaning& reply, bool askedHere = true);
    // The value box shows what the user typed, not what the program last put there.
    bool IsValueBeingTyped() const;
    void SetValueText(const std::string& text);
    // The string bound to a RAM row's control (RamVarTable's index); null for -1.
    std::string* RamReadingString(int row);

    // The failures the reply display has reported. A controller that answers every request
    // with an error would otherwise stack a box per reply, faster than the user can close them:
    // a text already on show, or reported with no good reply since, gets no second box.
    std::vector<std::string> m_openReplyBoxes;   // boxes open now, outermost first
    std::set<std::string> m_reportedReplyBoxes;  // since the last good reply or the last open
    // The text the program last put in the value box; any other text there is the user's.
    std::string m_valueShown;
};

}  // namespace vexlo
