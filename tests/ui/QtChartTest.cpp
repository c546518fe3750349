// The chart window in Qt, offscreen: the pixels of the grabbed plot have each series' colour
// where the scene put its points, and the gap's shade where no line may cross; the window
// sizes from its template size up, and the plot follows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CChartDlg.h"
#include "CVexloTesterApp.h"
#include "CVexloTesterDlg.h"
#include "ComPorts.h"
#include "DialogUnits.h"
#include "QtChartWidget.h"
#include "QtTesterRun.h"
#include "QtWindow.h"
#include "QtWindowSystem.h"
#include "ReadingHistory.h"
#include "Resource.h"
#include "SaveFileName.h"
#include "Simulation.h"
#include "WindowLayout.h"

namespace vexlo::test {
namespace {

constexpr int64_t kT0 = 1714564800000;
constexpr uint32_t kGapRgb = 0xEFEFEF;

int Distance(QRgb pixel, uint32_t rgb) {
    return std::abs(qRed(pixel) - static_cast<int>((rgb >> 16) & 0xFF)) +
           std::abs(qGreen(pixel) - static_cast<int>((rgb >> 8) & 0xFF)) +
           std::abs(qBlue(pixel) - static_cast<int>(rgb & 0xFF));
}

// True when a pixel at or next to (x, y) has the colour, give or take the antialiasing.
bool ColourNear(const QImage& image, int x, int y, uint32_t rgb) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (image.valid(x + dx, y + dy) && Distance(image.pixel(x + dx, y + dy), rgb) <= 24)
                return true;
        }
    }
    return false;
}

// Every run's middle point has its series' colour; in the middle of each gap, at each series'
// height, there is no series' colour, only the shade (and the grid).
void ExpectPixelsFollowTheScene(wnd::QtChartWidget& widget) {
    const QImage image = widget.grab().toImage();  // paints, and with it lays the scene out anew
    const wnd::ChartScene& scene = widget.Scene();
    ASSERT_EQ(image.width(), widget.width());
    for (const wnd::ChartSeries& series : kChartSeriesStyles) {
        size_t runs = 0;
        for (const wnd::ChartScene::Run& run : scene.runs) runs += run.rgb == series.rgb;
        if (series.dashed) {
            EXPECT_GT(runs, 5u) << series.name << ": a run a dash";
        } else {
            EXPECT_EQ(runs, 2u) << series.name << ": before the gap and after it";
        }
    }
    for (const wnd::ChartScene::Run& run : scene.runs) {
        SCOPED_TRACE(kChartSeriesStyles[run.series].name);
        EXPECT_EQ(run.rgb, kChartSeriesStyles[run.series].rgb);
        const wnd::ChartPoint& p = scene.points[run.first + run.count / 2];
        EXPECT_TRUE(ColourNear(image, p.x, p.y, run.rgb))
            << "at " << p.x << "," << p.y << ": " << std::hex << image.pixel(p.x, p.y);
    }
    int gaps = 0;
    for (const wnd::ChartScene::Box& box : scene.boxes) {
        if (box.rgb != kGapRgb) continue;
        ++gaps;
        const int x = (box.rect.left + box.rect.right) / 2;
        for (const wnd::ChartScene::Run& run : scene.runs) {
            const int y = scene.points[run.first].y;
            for (const wnd::ChartSeries& series : kChartSeriesStyles) {
                EXPECT_FALSE(ColourNear(image, x, y, series.rgb))
                    << series.name << " crosses the gap at " << x << "," << y;
            }
        }
        EXPECT_EQ(Distance(image.pixel(x, box.rect.bottom - 2), kGapRgb), 0) << "shaded";
    }
    EXPECT_EQ(gaps, 1);
}

TEST(QtChartTest, EachSeriesIsDrawnInItsColourAndNothingCrossesTheGap) {
    wnd::QtWindowSystem windowSystem;
    ReadingHistory history;
    // Four levels far enough apart that no line covers another: the colours can be told apart.
    const float levels[] = {14.0f, 10.0f, 5.0f, 2.5f};
    for (int i = 0; i < 300; ++i) {
        if (i == 150) history.AddGap(kT0 + i * 1000);
        if (i >= 150 && i < 180) continue;  // thirty seconds without readings
        for (size_t s = 0; s < ReadingHistory::kSeriesCount; ++s)
            history.AddReading(s, levels[s], kT0 + i * 1000);
    }
    CChartDlg dialog(history, nullptr);
    dialog.Open();
    auto* window = qobject_cast<QDialog*>(wnd::QtWindowSystem::WidgetOf(dialog.GetWindow()));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* chart = window->findChild<wnd::QtChartWidget*>(QString::number(IDC_CHART));
    ASSERT_NE(chart, nullptr);
    EXPECT_GT(chart->Paints(), 0);
    ExpectPixelsFollowTheScene(*chart);

    // The template's size is the least; larger, the plot takes the room.
    const double scale = static_cast<wnd::QtWindow*>(dialog.GetWindow())->Scale();
    const DialogTemplate& tpl = *FindDialogTemplate(IDD_CHART_DIALOG);
    EXPECT_EQ(window->minimumSize(), QSize(wnd::DialogUnitsToPixelsX(tpl.width, scale),
                                           wnd::DialogUnitsToPixelsY(tpl.height, scale)));
    const QSize plot = chart->size();
    window->resize(window->width() + 320, window->height() + 180);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->width() == plot.width() + 320; }, 5000));
    EXPECT_EQ(chart->height(), plot.height() + 180);
    ExpectPixelsFollowTheScene(*chart);
    dialog.DestroyWindow();
}

// IGN equal to VIN, as with the ignition on: along the line both colours show.
TEST(QtChartTest, WhereVinAndIgnAreEqualBothShow) {
    wnd::QtWindowSystem windowSystem;
    ReadingHistory history;
    for (int i = 0; i < 3600; i += 2) {
        const float values[] = {13.8f, 13.8f, 5.0f, 3.3f};
        for (size_t s = 0; s < ReadingHistory::kSeriesCount; ++s)
            history.AddReading(s, values[s], kT0 + i * 1000);
    }
    CChartDlg dialog(history, nullptr);
    dialog.Open();
    auto* window = wnd::QtWindowSystem::WidgetOf(dialog.GetWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* chart = window->findChild<wnd::QtChartWidget*>(QString::number(IDC_CHART));
    dialog.GetWindow()->ComboSetCurSel(IDC_CHART_SPAN, 2);  // the hour
    dialog.OnCbnSelchangeSpan();
    const QImage image = chart->grab().toImage();
    const wnd::ChartScene& scene = chart->Scene();
    ASSERT_EQ(scene.timeToMs - scene.timeFromMs, 3600000);
    const int y = scene.YOfValue(13.8);
    int vin = 0, ign = 0, columns = 0;
    for (int x = scene.plot.left + 2; x < scene.plot.right - 2; ++x, ++columns) {
        bool vinHere = false, ignHere = false;
        for (int dy = 0; dy <= 1; ++dy) {  // the line is two pixels thick
            vinHere = vinHere || Distance(image.pixel(x, y + dy), kChartSeriesStyles[0].rgb) <= 24;
            ignHere = ignHere || Distance(image.pixel(x, y + dy), kChartSeriesStyles[1].rgb) <= 24;
        }
        vin += vinHere;
        ign += ignHere;
    }
    EXPECT_GT(vin, columns / 4) << "VIN shows between IGN's dashes";
    EXPECT_GT(ign, columns / 2) << "IGN's dashes";
    dialog.DestroyWindow();
}

// Qt's own save dialog, typed into as a user types: a new name gets ".csv", an existing file
// and a FIFO are taken as typed (the dialog asks before it replaces them), and a FIFO that no
// program reads ends in a message, not in a window that hangs.
TEST(QtChartTest, TheSaveDialogKeepsAnExistingPathAsTyped) {
    wnd::QtWindowSystem windowSystem;
    ReadingHistory history;
    for (size_t s = 0; s < ReadingHistory::kSeriesCount; ++s) history.AddReading(s, 13.8f, kT0);
    CChartDlg dialog(history, nullptr);
    dialog.Open();
    char folderName[] = "/tmp/vexlo-qt-save-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    std::ofstream(folder + "/plain") << "old\n";
    ASSERT_EQ(mkfifo((folder + "/fifo1").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string typed;
        std::string writtenTo;  // empty: nothing written
        std::string message;    // the detail of the box that says why not; empty: none
    };
    const Case cases[] = {
        {"a new name gets the extension", folder + "/new", folder + "/new.csv", ""},
        {"an existing file without one is written as typed", folder + "/plain", folder + "/plain",
         ""},
        {"a FIFO that no program reads", folder + "/fifo1", "",
         folder + "/fifo1: No program is reading the FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> boxes;
        windowSystem.SetSaveDialogHook([&](QFileDialog& fileDialog) {
            QTimer::singleShot(0, &fileDialog, [&] {
                auto* edit = fileDialog.findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(edit, nullptr);
                edit->setText(QString::fromStdString(c.typed));
                // The dialog's own question before it replaces a file is answered Yes.
                QTimer::singleShot(200, [] {
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                        box->button(QMessageBox::Yes)->click();
                });
                QMetaObject::invokeMethod(&fileDialog, "accept");
            });
        });
        windowSystem.SetMessageBoxHook([&](QMessageBox& box) {
            boxes.push_back(box.informativeText().toStdString());
            QTimer::singleShot(0, &box, [&box] { box.accept(); });
        });
        dialog.OnBnClickedSaveCsv();
        EXPECT_EQ(boxes, c.message.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.message});
        if (!c.writtenTo.empty()) {
            std::ifstream in(c.writtenTo);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, history.ToCsv());
        }
        EXPECT_FALSE(wnd::PathExists(c.typed + ".csv") && c.writtenTo != c.typed + ".csv");
    }
    dialog.DestroyWindow();
    std::filesystem::remove_all(folder);
}

// The user's way in: the tester runs modally, its context menu opens the chart, and the chart
// still takes the mouse and the keys beside the modal tester.
TEST(QtChartTest, TheTestersMenuOpensAChartThatTakesInputBesideIt) {
    RunQtTester("/tmp/vexlo-ui-qt-chart-sysfs-XXXXXX", [](CVexloTesterDlg& testerDlg) {
        CVexloTesterDlg* tester = &testerDlg;
        auto* testerWindow = static_cast<wnd::QtWindow*>(tester->GetWindow());
        std::unique_ptr<QMenu> menu = testerWindow->CreateSystemMenu();
        QAction* item = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == "Readings chart...") item = action;
        }
        ASSERT_NE(item, nullptr);
        ASSERT_GE(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[menu->actions().size() - 2], item)
            << "after the About item, before Settings";
        item->trigger();
        ASSERT_TRUE(tester->m_chartDlg && tester->m_chartDlg->IsOpen());
        QWidget* chart = wnd::QtWindowSystem::WidgetOf(tester->m_chartDlg->GetWindow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(chart));
        // Beside the tester, as far as the screen lets it (the offscreen screen is small); placed
        // before it was first shown, when its frame was not known yet.
        const wnd::Rect placed =
            wnd::PlaceBeside(testerWindow->GetWindowRect(), chart->width(), chart->height(),
                             wnd::GetWindowSystem().WorkArea(), kChartPlacementGapPx);
        EXPECT_EQ(chart->frameGeometry().topLeft(), QPoint(placed.left, placed.top));

        // The span box opens to a click and takes one, though the tester is modal.
        auto* span = chart->findChild<QComboBox*>(QString::number(IDC_CHART_SPAN));
        ASSERT_NE(span, nullptr);
        QTest::mouseClick(span, Qt::LeftButton);
        QAbstractItemView* list = span->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
        // A list opened by a press ignores releases for a double-click's time.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        const QRect first = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        EXPECT_EQ(tester->m_chartDlg->Chart().SpanMs(), 60000);

        // Esc closes the chart alone.
        QTest::keyClick(chart, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !tester->m_chartDlg->IsOpen(); }, 5000));
        EXPECT_FALSE(testerWindow->IsEnded());
    });
}

}  // namespace
}  // namespace vexlo::test
