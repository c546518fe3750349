// A developer's look at the settings sheet on the simulated controller, for the README's
// screenshot: the real tester window on COM1 (the simulated controller, with 2400-baud timing),
// its sheet read, one value written and rounded to the controller's step, another edited and
// waiting to be written. Not installed.
//   vexlo-settings-demo [--grab FILE.png]
// With --grab the sheet is saved to the file once it has settled, and the program ends.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>

#include "CSettingsDlg.h"
#include "CVexloTesterApp.h"
#include "CVexloTesterDlg.h"
#include "QtWindowSystem.h"
#include "Resource.h"
#include "Simulation.h"

namespace {

using namespace vexlo;

CVexloTesterDlg* Tester(const CVexloTesterApp& app) {
    return static_cast<CVexloTesterDlg*>(app.m_pMainWnd);
}

// Types the text into the row's editor as the user would, and commits it.
void EditRow(CSettingsDlg& sheet, int row, const std::string& text) {
    wnd::Window& window = *sheet.GetWindow();
    window.TableSetCurSel(IDC_SETTINGS_TABLE, row);
    window.TableBeginEdit(IDC_SETTINGS_TABLE, row, kColumnNew, text);
    window.TableCancelEdit(IDC_SETTINGS_TABLE);
    sheet.OnEndEdit();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    wnd::QtWindowSystem windowSystem;
    wnd::SetApplicationName("vexlotester");
    QString grabFile;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--grab") == 0) grabFile = argv[++i];
    }
    Simulation simulation;
    std::string error;
    if (!simulation.Start(true, &error)) {
        std::fprintf(stderr, "vexlo-settings-demo: %s\n", error.c_str());
        return 1;
    }
    CVexloTesterApp app;
    app.m_lpCmdLine.assign(1, static_cast<char>('0' + kSimulatedComPort));  // COM1
    QTimer::singleShot(1500, [&] { Tester(app)->OnSysCommand(IDM_SETTINGS, 0); });
    QTimer::singleShot(5000, [&] {
        CSettingsDlg& sheet = *Tester(app)->m_settingsDlg;
        EditRow(sheet, 13, "2505");  // THUMP Timeout: steps of 10 ms
        sheet.OnWriteChanges();
    });
    QTimer::singleShot(6500, [&] {
        CSettingsDlg& sheet = *Tester(app)->m_settingsDlg;
        EditRow(sheet, 16, "4");
        EditRow(sheet, 6, "27.5");
        sheet.GetWindow()->TableSetCurSel(IDC_SETTINGS_TABLE, 6);
        sheet.OnSelChange();
    });
    if (!grabFile.isEmpty()) {
        QTimer::singleShot(7500, [&] {
            CVexloTesterDlg* tester = Tester(app);
            wnd::QtWindowSystem::WidgetOf(tester->m_settingsDlg->GetWindow())
                ->grab()
                .save(grabFile);
            tester->EndDialog(IDCANCEL);
        });
    }
    app.InitInstance();
    return 0;
}
