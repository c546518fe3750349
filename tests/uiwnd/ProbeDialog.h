// A dialog for the window layer's tests: binds a few controls of the main window's template,
// records every event it receives, and lets a test hook into its handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Afx.h"
#include "Resource.h"

namespace vexlo::test {

struct Command {
    int id;
    int notification;
    bool operator==(const Command&) const = default;
};

class ProbeDialog : public CDialog {
public:
    explicit ProbeDialog(int templateId = IDD_TESTER_DIALOG, CDialog* parent = nullptr)
        : CDialog(templateId, parent) {}

    void DoDataExchange(CDataExchange* pDX) override {
        if (GetTemplateId() != IDD_TESTER_DIALOG) return;
        DDX_Control(pDX, IDC_MESSAGE, m_cbMessage);
        DDX_Text(pDX, IDC_VIN, m_strVIN);
        DDX_Text(pDX, IDC_COUNTER_A, m_strCounterA);
        DDX_Text(pDX, IDC_DESCRIPTION, m_strDescription);
        DDX_Control(pDX, IDC_VALUE, m_editValue);
    }
    void OnCommand(int id, int notification) override {
        commands.push_back({id, notification});
        CDialog::OnCommand(id, notification);
    }
    void OnTimer(uintptr_t id) override {
        ticks.push_back(id);
        if (onTimer) onTimer(id);
    }
    void OnSysCommand(unsigned command, intptr_t param) override {
        sysCommands.push_back(command);
        CDialog::OnSysCommand(command, param);
    }

    std::string m_strVIN, m_strCounterA, m_strDescription;
    CComboBox m_cbMessage;
    CEdit m_editValue;
    std::vector<Command> commands;
    std::vector<uintptr_t> ticks;
    std::vector<unsigned> sysCommands;
    std::function<void(uintptr_t)> onTimer;
};

}  // namespace vexlo::test
