// CVexloTesterApp: the application object. It applies the command line to the main window,
// runs the window modally and ends the program when the window closes.
#pragma once

#include <string>

#include "Afx.h"

namespace vexlo {

class CVexloTesterApp {
public:
    CVexloTesterApp();
    virtual ~CVexloTesterApp();

    // Runs the main window; false: the program ends when it returns.
    virtual bool InitInstance();

    // The command line after the options: "port" or "port highest".
    std::string m_lpCmdLine;
    // The running main window, null before and after.
    CDialog* m_pMainWnd = nullptr;
};

}  // namespace vexlo
