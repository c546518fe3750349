// CSettingsDlg: the settings sheet, a window the user sizes beside the tester. It shows every
// listed parameter of the controller at once, reads them all through the tester's connection,
// lets the user edit values in place and write the changed ones, and saves and opens profiles
// in the settings-file format of `vexlo dump` and `vexlo load`. Its requests carry a tag of
// their own, so that the tester hands their answers here instead of showing them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Afx.h"
#include "ParamReading.h"
#include "SettingsFile.h"
#include "ValueConversion.h"
#include "WindowLayout.h"

namespace vexlo {

class VexloComm;
class VexloMessage;

// The sheet's columns, in order.
enum SettingsColumn : int {
    kColumnName,
    kColumnValue,  // what the controller holds, as last read or written
    kColumnNew,    // the value to write: typed, or from a profile
    kColumnUnit,
    kColumnRange,
    kColumnNote,  // why a row failed, or what became of its value
    kSettingsColumnCount
};

// Requests of the sheet waiting on the line at a time: two keep the line busy between the
// tester's pump ticks while the tester's polling still finds a short queue.
constexpr size_t kSheetRequestsInFlight = 2;
constexpr int kSettingsPlacementGapPx = wnd::kBesideOwnerGapPx;
constexpr const char* kSettingsNotConnected = "Not connected";
constexpr const char* kSaveProfileTitle = "Save settings";
constexpr const char* kOpenProfileTitle = "Open settings";
constexpr const char* kProfileFilterName = "Settings files";
constexpr const char* kProfileExtension = "txt";
// A profile is a few kilobytes; anything longer than this is no profile (a device, say).
constexpr size_t kMaxProfileBytes = 1 << 20;
// How long opening a profile may wait for a FIFO's writer or a device to give something: the
// window does nothing else meanwhile. A FIFO that no program writes fails at once.
constexpr int kProfileStallMs = 5000;
// Problems of a refused profile listed in its box; the rest are counted ("... and 12 more").
constexpr size_t kShownProfileProblems = 10;

class CSettingsDlg : public CDialog {
public:
    CSettingsDlg(VexloComm& comm, CDialog* parent);
    ~CSettingsDlg() override;

    // Makes the window beside the parent and shows it, or brings it to the front when it is open.
    void Open();
    bool IsOpen() const { return GetWindow() != nullptr; }

    // ---- From the tester
    // A reply to a request of the sheet (one with a tag; status reports are the tester's).
    void HandleReply(const VexloMessage& message);
    // The connection ended because the controller failed; why is the tester's message.
    void OnConnectionLost(const std::string& why);
    // Called on every pump tick: the sheet follows the connection (enabled while a controller
    // is identified, reading all once it is) and keeps its requests flowing.
    void FollowConnection();

    bool OnInitDialog() override;
    bool DestroyWindow() override;
    void OnCommand(int controlId, int notification) override;
    void OnSize(int width, int height) override;
    void OnOK() override;      // Enter: edits the selected value (the sheet has no default button)
    void OnCancel() override;  // Esc and the close box: the window goes

    void OnReadAll();
    void OnWriteChanges();
    void OnEditValue();
    void OnEndEdit();
    void OnSelChange();
    void OnSaveProfile();
    void OnOpenProfile();

    // What the sheet holds for one parameter.
    struct Row {
        int rowIndex = -1;
        std::optional<ParamReading> held;  // the controller's value, while it is current
        bool changed = false;              // a value waits to be written
        std::string newText;               // as typed or as the profile has it
        RawValue newValue{};
        std::string note;
    };
    const std::vector<Row>& Rows() const { return m_rows; }
    bool IsConnected() const { return m_connected; }
    bool IsBusy() const { return !m_jobs.empty() || !m_inFlight.empty(); }

private:
    struct Job {
        size_t row;  // index into m_rows
        bool write;
    };
    enum class Batch { None, Read, Write };

    void FillTable();
    void ShowRow(size_t row);
    void ShowDescription();
    void UpdateControls();
    void SetStatus(const std::string& text);
    void PlaceBesideParent();
    void ShowProfileProblems(const std::string& path, const std::vector<SettingsProblem>& problems);
    void StartBatch(Batch batch, std::vector<Job> jobs);
    void QueueJobs();
    void FinishJob(const Job& job, const VexloMessage& message);
    void FinishBatchIfDone();
    void Disconnected(const std::string& why);
    uint32_t Tag() const;
    std::string ProgressText() const;

    VexloComm& m_comm;
    std::vector<Row> m_rows;
    wnd::AnchorLayout m_layout;
    bool m_connected = false;
    // Tags of earlier connections are never reused, so no late answer of one lands in the next.
    uint32_t m_generation = 1;
    std::deque<Job> m_jobs;      // not yet queued
    std::deque<Job> m_inFlight;  // queued on the connection, in order
    Batch m_batch = Batch::None;
    int m_batchTotal = 0;
    int m_batchDone = 0;
    int m_batchFailed = 0;
    std::string m_lastFolder;  // of the last profile saved or opened (file system encoding)
};

}  // namespace vexlo
