// The settings sheet in Qt, offscreen, on the simulated controller: its widgets come from the
// template (a table with the sheet's columns and a row per parameter, the buttons with their
// mnemonics), and its keys work: F2 opens the editor over the cell, Enter commits it,
// Ctrl+Enter writes, Esc closes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <string>

#include "CSettingsDlg.h"
#include "CVexloTesterApp.h"
#include "CVexloTesterDlg.h"
#include "ComPorts.h"
#include "ParamLookup.h"
#include "QtTesterRun.h"
#include "QtWindow.h"
#include "QtWindowSystem.h"
#include "Resource.h"
#include "Simulation.h"

namespace vexlo::test {
namespace {

TEST(QtSettingsTest, TheSheetIsMadeFromItsTemplateAndTakesItsKeys) {
    RunQtTester("/tmp/vexlo-ui-qt-settings-sysfs-XXXXXX", [](CVexloTesterDlg& testerDlg) {
        CVexloTesterDlg* tester = &testerDlg;
        auto* testerWindow = static_cast<wnd::QtWindow*>(tester->GetWindow());
        ASSERT_TRUE(QTest::qWaitFor([&] { return tester->m_comm.IsIdentified(); }, 10000));
        std::unique_ptr<QMenu> menu = testerWindow->CreateSystemMenu();
        QAction* item = menu->actions().back();
        EXPECT_EQ(item->text(), "S&ettings...");
        item->trigger();
        ASSERT_TRUE(tester->m_settingsDlg && tester->m_settingsDlg->IsOpen());
        CSettingsDlg& sheet = *tester->m_settingsDlg;
        QWidget* window = wnd::QtWindowSystem::WidgetOf(sheet.GetWindow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->windowTitle(), "Settings");

        auto* table = window->findChild<QTableWidget*>(QString::number(IDC_SETTINGS_TABLE));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->columnCount(), kSettingsColumnCount);
        EXPECT_EQ(table->horizontalHeaderItem(kColumnName)->text(), "Parameter");
        EXPECT_EQ(table->horizontalHeaderItem(kColumnNew)->text(), "New value");
        EXPECT_EQ(table->rowCount(), static_cast<int>(ListedRowIndexes().size()));
        EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
        const struct {
            int id;
            const char* text;
        } buttons[] = {{IDC_READ_ALL, "&Read all"},
                       {IDC_WRITE_CHANGES, "&Write changes"},
                       {IDC_OPEN_PROFILE, "&Open..."},
                       {IDC_SAVE_PROFILE, "&Save..."},
                       {IDCANCEL, "Close"}};
        for (const auto& b : buttons) {
            auto* button = window->findChild<QPushButton*>(QString::number(b.id));
            ASSERT_NE(button, nullptr) << b.text;
            EXPECT_EQ(button->text(), b.text);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.IsBusy(); }, 10000));
        auto* status = window->findChild<QLabel*>(QString::number(IDC_SETTINGS_STATUS));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text().toStdString(), "Read 30 of 30 parameters.");
        EXPECT_NE(table->item(0, kColumnValue)->text(), "");

        // F2 on a row opens the editor over its new value; Enter commits it.
        table->setFocus();
        table->setCurrentCell(2, 0);  // "Delay before PSU startup": whole seconds
        QTest::keyClick(table, Qt::Key_F2);
        QLineEdit* editor = table->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor && editor->isVisible());
        EXPECT_EQ(editor->geometry(), table->visualItemRect(table->item(2, kColumnNew)));
        editor->selectAll();
        QTest::keyClicks(editor, "12");
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_FALSE(sheet.GetWindow()->TableIsEditing(IDC_SETTINGS_TABLE));
        EXPECT_EQ(table->item(2, kColumnNew)->text(), "12");
        EXPECT_TRUE(table->item(2, kColumnName)->font().bold());

        // Every text shows whole as it is drawn, in the table's font: a bold row's longest
        // duration too.
        int offDelay = -1;
        for (size_t r = 0; r < ListedRowIndexes().size(); ++r) {
            if (ParamRow(ListedRowIndexes()[r]).address == 40) offDelay = static_cast<int>(r);
        }
        ASSERT_GE(offDelay, 0);
        // The editor of an edit that ended goes later; the open one is the one shown.
        const auto openEditor = [table] {
            for (QLineEdit* e : table->viewport()->findChildren<QLineEdit*>()) {
                if (e->isVisible()) return e;
            }
            return static_cast<QLineEdit*>(nullptr);
        };
        table->setCurrentCell(offDelay, 0);
        QTest::keyClick(table, Qt::Key_F2);
        editor = openEditor();
        ASSERT_TRUE(editor && editor->isVisible());
        editor->selectAll();
        QTest::keyClicks(editor, "17:59:58");
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(table->item(offDelay, kColumnNew)->font().bold());
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int column = 0; column + 1 < table->columnCount(); ++column) {
                const QTableWidgetItem* cell = table->item(r, column);
                if (!cell || cell->text().isEmpty()) continue;
                EXPECT_EQ(cell->font().family(), table->font().family());
                EXPECT_EQ(cell->font().pointSizeF(), table->font().pointSizeF());
                // The style's margins on both sides of the text.
                const int margins =
                    2 *
                    (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
                EXPECT_GE(table->columnWidth(column),
                          QFontMetrics(cell->font()).horizontalAdvance(cell->text()) + margins)
                    << "row " << r << ", column " << column << ": " << cell->text().toStdString();
            }
        }
        // Withdrawn again: an empty text is no change.
        QTest::keyClick(table, Qt::Key_F2);
        editor = openEditor();
        ASSERT_TRUE(editor && editor->isVisible());
        editor->clear();
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_FALSE(table->item(offDelay, kColumnName)->font().bold());

        // Ctrl+Enter writes the change.
        QTest::keyClick(table, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.IsBusy(); }, 10000));
        EXPECT_EQ(status->text().toStdString(), "1 written, 0 failed.");
        EXPECT_EQ(table->item(2, kColumnValue)->text(), "12");
        EXPECT_FALSE(table->item(2, kColumnName)->font().bold());

        // Esc in the editor cancels it; Esc again closes the sheet alone.
        QTest::keyClick(table, Qt::Key_F2);
        editor = openEditor();
        ASSERT_TRUE(editor && editor->isVisible());
        QTest::keyClick(editor, Qt::Key_Escape);
        EXPECT_FALSE(sheet.GetWindow()->TableIsEditing(IDC_SETTINGS_TABLE));
        EXPECT_TRUE(sheet.IsOpen());
        QTest::keyClick(table, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.IsOpen(); }, 5000));
        EXPECT_FALSE(testerWindow->IsEnded());
    });
}

}  // namespace
}  // namespace vexlo::test
