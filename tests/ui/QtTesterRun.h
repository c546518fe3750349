// Runs the tester window on Qt against the simulated controller inside the program (COM1, no
// real port numbered beside it), for suites that drive a window the tester opens.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTimer>
#include <functional>
#include <string>

#include "CVexloTesterApp.h"
#include "CVexloTesterDlg.h"
#include "ComPorts.h"
#include "QtWindowSystem.h"
#include "Resource.h"
#include "Simulation.h"

namespace vexlo::test {

// Calls `use` with the tester once its window runs, then ends the tester. Should `use` stop
// short, the tester still ends, and the test fails.
inline void RunQtTester(const char* sysfsPattern,
                        const std::function<void(CVexloTesterDlg& tester)>& use) {
    std::string pattern = sysfsPattern;
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    SetComPortSysfsRoot(pattern);  // no real port joins the numbering
    wnd::QtWindowSystem windowSystem;
    Simulation simulation;
    ASSERT_TRUE(simulation.Start(false, nullptr));
    CVexloTesterApp app;
    app.m_lpCmdLine = std::string(1, '1');
    bool used = false;
    QTimer::singleShot(0, [&] {
        auto* tester = static_cast<CVexloTesterDlg*>(app.m_pMainWnd);
        use(*tester);
        used = !::testing::Test::HasFatalFailure();
        tester->EndDialog(IDCANCEL);
    });
    QTimer::singleShot(60000, [&] {
        if (app.m_pMainWnd) app.m_pMainWnd->EndDialog(IDCANCEL);
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(used);
    SetComPortSysfsRoot(std::string());
    rmdir(pattern.c_str());
}

}  // namespace vexlo::test
