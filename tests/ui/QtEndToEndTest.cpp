// The program in Qt, driven as a user drives it: start on the simulated controller, pick a
// parameter from the list, read its value, type a new one, press Enter, close the connection,
// close the window.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>
#include <cstdlib>
#include <string>

#include "CVexloTesterApp.h"
#include "ComPorts.h"
#include "QtWindowSystem.h"
#include "Resource.h"
#include "Simulation.h"

namespace vexlo::test {
namespace {

constexpr const char* kIdentification = "VEXLO-SIM v1.0.7";
constexpr int kWaitMs = 10000;

template <typename T>
T* ControlOf(QDialog* dialog, int id) {
    return dialog->findChild<T*>(QString::number(id));
}

// What the user does and sees, once the window is up.
void UseTheWindow(QDialog* window, SimLine& controller) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == kIdentification; }, kWaitMs))
        << window->windowTitle().toStdString();
    auto* selector = ControlOf<QComboBox>(window, IDC_MESSAGE);
    auto* value = ControlOf<QLineEdit>(window, IDC_VALUE);
    auto* unit = ControlOf<QLabel>(window, IDC_UNIT);
    auto* vin = ControlOf<QLabel>(window, IDC_VIN);
    auto* openClose = ControlOf<QPushButton>(window, IDC_OPEN);
    ASSERT_TRUE(selector && value && unit && vin && openClose);
    EXPECT_TRUE(selector->isEnabled());
    EXPECT_FALSE(value->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !vin->text().isEmpty(); }, kWaitMs));

    // Open the list and click the parameter.
    const int item = selector->findText("Max. allowed VIN voltage");
    ASSERT_GT(item, 0);
    selector->showPopup();
    QAbstractItemView* list = selector->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, kWaitMs));
    const QRect itemRect = list->visualRect(list->model()->index(item, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemRect.center());
    EXPECT_EQ(selector->currentIndex(), item);
    EXPECT_EQ(unit->text(), "[V]");

    ASSERT_TRUE(QTest::qWaitFor([&] { return value->isEnabled(); }, kWaitMs));
    EXPECT_EQ(value->text(), "14.05");

    // A new value, typed and sent with Enter; the box then shows what the controller stored.
    value->setFocus();
    value->selectAll();
    QTest::keyClicks(value, "13.06");
    QTest::keyClick(value, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return value->text() == "13.12"; }, kWaitMs))
        << value->text().toStdString();
    EXPECT_EQ(controller.Eeprom(7), 112);
    EXPECT_TRUE(window->isVisible());  // Enter sends, it never closes the window

    QTest::mouseClick(openClose, Qt::LeftButton);
    EXPECT_EQ(window->windowTitle(), "Vexlo");
    EXPECT_EQ(openClose->text(), "Open");
    EXPECT_FALSE(selector->isEnabled());
    EXPECT_EQ(vin->text(), "");
}

TEST(QtEndToEndTest, StartPickTypeEnterClose) {
    char pattern[] = "/tmp/vexlo-ui-qt-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    SetComPortSysfsRoot(pattern);  // no real port joins the numbering

    wnd::QtWindowSystem windowSystem;
    std::vector<std::string> boxes;
    windowSystem.SetMessageBoxHook([&](QMessageBox& box) {
        boxes.push_back(box.text().toStdString());
        QTimer::singleShot(0, &box, &QMessageBox::accept);
    });
    Simulation simulation;
    ASSERT_TRUE(simulation.Start(true, nullptr));
    simulation.Line()->SetIdentification(kIdentification);
    simulation.Line()->SetEeprom(7, 0x78);

    CVexloTesterApp app;
    bool used = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(app.m_pMainWnd, nullptr);
        auto* window =
            qobject_cast<QDialog*>(wnd::QtWindowSystem::WidgetOf(app.m_pMainWnd->GetWindow()));
        ASSERT_NE(window, nullptr);
        {
            UseTheWindow(window, *simulation.Line());
            used = true;
            window->close();  // the close box
        }
    });
    // Should anything above stop short, the window still closes.
    QTimer::singleShot(60000, [&] {
        if (app.m_pMainWnd) app.m_pMainWnd->EndDialog(IDCANCEL);
    });
    EXPECT_FALSE(app.InitInstance());

    EXPECT_TRUE(used);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    SetComPortSysfsRoot(std::string());
    rmdir(pattern);
}

}  // namespace
}  // namespace vexlo::test
