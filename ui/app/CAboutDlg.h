// CAboutDlg: the About box, with the program's name and version.
#pragma once

#include "Afx.h"

namespace vexlo {

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;

    void DoDataExchange(CDataExchange* pDX) override;
};

}  // namespace vexlo
