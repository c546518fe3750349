// A developer's look at the windows the templates make, without a device: the main window
// with sample lists and readings (and the Status area that the tester cuts off), and the
// About box. Not installed.
//   vexlo-window-demo [--about] [--grab FILE.png]
// With --grab the window is saved to the file once shown, and the program ends.
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <cstring>
#include <string>

#include "Afx.h"
#include "QtWindow.h"
#include "QtWindowSystem.h"
#include "Resource.h"

namespace {

using namespace vexlo;

class DemoDialog : public CDialog {
public:
    // One class serves both templates: the id given here decides whether OnInitDialog stops after
    // the menu and icons or goes on to fill the tester's controls.
    explicit DemoDialog(int templateId) : CDialog(templateId) {}

    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        wnd::Window* w = GetWindow();
        // The separator and the item go in together or not at all: both the text resource and a
        // system menu are needed.
        if (const char* about = LoadResourceString(IDS_ABOUTBOX); about && w->HasSystemMenu()) {
            w->AppendSystemMenuSeparator();
            w->AppendSystemMenuItem(IDM_ABOUTBOX, about);
        }
        w->SetIcon(IDR_MAINFRAME, true);
        w->SetIcon(IDR_MAINFRAME, false);
        // The lists and readings below belong to the tester's template alone, so the About box is
        // finished here.
        if (GetTemplateId() != IDD_TESTER_DIALOG) return true;
        for (int port = 1; port <= 10; ++port)
            w->ComboAddString(IDC_COM_PORT, std::to_string(port));
        w->ComboAddString(IDC_COM_PORT, "Auto");
        // Set by its text, so the line does not depend on how many ports were added before it.
        w->SetControlText(IDC_COM_PORT, "Auto");
        for (int rate = 1000; rate <= 10000; rate += 1000)
            w->ComboAddString(IDC_REFRESH_RATE, std::to_string(rate));
        // Index 1 is the second rate the loop added, "2000".
        w->ComboSetCurSel(IDC_REFRESH_RATE, 1);
        w->ComboAddString(IDC_MESSAGE, "Select a message ...");
        w->ComboAddString(IDC_MESSAGE, "Max. allowed VIN voltage");
        w->ComboSetCurSel(IDC_MESSAGE, 1);
        // clang-format off
        const std::pair<int, const char*> texts[] = {
            {IDC_VIN, "13.82"}, {IDC_IGN, "13.70"}, {IDC_5V, "5.02"}, {IDC_3V3, "3.31"},
            {IDC_PSU_STATUS, "00000101"}, {IDC_SYS_FLAGS, "00000001 10000000"},
            {IDC_RAIL_STATUS, "00000000"}, {IDC_BLINK_VECTOR, "00000000"},
            {IDC_VALUE, "14.05"}, {IDC_UNIT, "[V]"}, {IDC_COUNTER_A, ""}, {IDC_COUNTER_B, ""},
            {IDC_DESCRIPTION, "Above this voltage the PSU shuts down (overvoltage protection); "
                              "pulse width 12 \xB5s"},
        };
        // clang-format on
        for (const auto& [id, text] : texts) w->SetControlText(id, text);
        w->SetText("Vexlo - COM OK");
        return true;
    }

    void OnSysCommand(unsigned command, intptr_t param) override {
        // Windows uses the low four bits of a system command for itself, so they are masked off
        // first: 0xF063 compares as 0xF060.
        if ((command & 0xFFF0) == IDM_ABOUTBOX) {
            DemoDialog about(IDD_ABOUTBOX);
            about.DoModal();
        } else {
            CDialog::OnSysCommand(command, param);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The window system needs the QApplication, and the dialog needs both. As locals they are
    // destroyed in reverse order, the dialog first.
    QApplication app(argc, argv);
    wnd::QtWindowSystem system;
    int templateId = IDD_TESTER_DIALOG;
    QString grabFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--about") == 0) templateId = IDD_ABOUTBOX;
        // The extra step of i takes the file name, so it is not read as an option. A last --grab
        // without a name is ignored.
        if (std::strcmp(argv[i], "--grab") == 0 && i + 1 < argc) grabFile = argv[++i];
    }
    DemoDialog dialog(templateId);
    if (!grabFile.isEmpty()) {
        // Queued before DoModal, which blocks; the timer fires inside its loop, when the window
        // exists. The captured locals outlive that loop.
        QTimer::singleShot(500, [&] {
            auto* window = static_cast<wnd::QtWindow*>(dialog.GetWindow());
            window->Widget()->grab().save(grabFile);
            // Ends the modal loop, so that DoModal returns and the program exits.
            dialog.EndDialog(IDCANCEL);
        });
    }
    dialog.DoModal();
    return 0;
}
