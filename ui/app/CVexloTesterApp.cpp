#include "CVexloTesterApp.h"

#include "CVexloTesterDlg.h"
#include "CommandLine.h"

namespace vexlo {

CVexloTesterApp::CVexloTesterApp() = default;

CVexloTesterApp::~CVexloTesterApp() = default;

bool CVexloTesterApp::InitInstance() {
    // The common controls need no initialising here: the window backend creates every kind
    // of control it offers. The program keeps no settings, so there is no settings key to
    // name either.
    {
        CVexloTesterDlg dlg;
        ApplyCommandLine(m_lpCmdLine, dlg.m_strPort, dlg.m_highestPort);
        m_pMainWnd = &dlg;
        dlg.DoModal();
        m_pMainWnd = nullptr;
        // Leaving the scope destroys the dialog, and with it the connection: the worker stops
        // and the port closes before the program ends.
    }
    return false;
}

}  // namespace vexlo
