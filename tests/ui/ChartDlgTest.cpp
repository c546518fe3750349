// The readings chart window in memory: the menu item that opens it beside the tester (one at a
// time), its span and sizing, Save as CSV and its failures, and the plot after a run on the
// simulated controller with a cranking dip and a closed connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "CChartDlg.h"
#include "SaveFileName.h"
#include "TesterFixture.h"
#include "ValueConversion.h"

namespace vexlo::test {
namespace {

constexpr int64_t kT0 = 1714564800000;  // 2024-05-01 12:00:00 UTC

class ChartDlgTest : public TesterFixture {
protected:
    // The chart window, opened from the tester's menu as the user opens it.
    wnd::MemWindow& OpenChart() {
        EXPECT_TRUE(Window().ChooseSystemMenuItem(IDM_CHART));
        wnd::MemWindow* chart = m_system.FindWindow(IDD_CHART_DIALOG);
        EXPECT_NE(chart, nullptr);
        return *chart;
    }
    size_t ChartWindows() const {
        size_t count = 0;
        for (const wnd::MemWindow* w : m_system.Windows())
            count += w->TemplateId() == IDD_CHART_DIALOG;
        return count;
    }
    // A poll of four readings into the tester's history.
    void AddPoll(int64_t atMs, float vin) {
        const float values[] = {vin, vin - 0.12f, 5.0f, 3.3f};
        for (size_t s = 0; s < 4; ++s) m_dialog->m_history.AddReading(s, values[s], atMs);
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(ChartDlgTest, TheMenuItemOpensOneChartBesideTheTester) {
    CreateDialog("");  // nothing to find: "Device not found!", closed
    const wnd::Rect tester = Window().GetWindowRect();
    wnd::MemWindow& chart = OpenChart();
    EXPECT_TRUE(chart.IsShown());
    EXPECT_FALSE(chart.IsRunningModal()) << "the tester goes on working beside it";
    EXPECT_EQ(chart.Parent(), &Window());
    EXPECT_EQ(chart.GetText(), "Readings chart");
    EXPECT_EQ(chart.GetWindowRect().left, tester.right + kChartPlacementGapPx);
    EXPECT_EQ(chart.GetWindowRect().top, tester.top);
    EXPECT_TRUE(chart.Timers().empty()) << "no timer of its own";
    EXPECT_EQ(chart.ComboItems(IDC_CHART_SPAN),
              (std::vector<std::string>{"1 min", "10 min", "1 h", "All"}));
    EXPECT_EQ(chart.GetControlText(IDC_CHART_SPAN), "10 min");
    m_system.Advance(0);
    EXPECT_EQ(chart.ChartPaints(IDC_CHART), 1);

    // Asked for again, the same window comes to the front.
    EXPECT_EQ(&OpenChart(), &chart);
    EXPECT_EQ(ChartWindows(), 1u);
    EXPECT_EQ(chart.ModelessShows(), 2);

    // The tester's messages stay the tester's while the chart is open.
    m_system.ClearMessageBoxes();
    Window().UserClick(IDC_OPEN);
    ASSERT_EQ(m_system.MessageTexts(), std::vector<std::string>{"Device not found!"});
    EXPECT_EQ(m_system.MessageBoxes()[0].ownerTemplateId, IDD_TESTER_DIALOG);

    // Esc closes the chart, not the tester; the menu opens a new one, on the span it had.
    chart.UserPick(IDC_CHART_SPAN, 0);
    chart.PressEsc();
    EXPECT_EQ(ChartWindows(), 0u);
    EXPECT_FALSE(Window().IsEnded());
    wnd::MemWindow& again = OpenChart();
    EXPECT_EQ(again.GetControlText(IDC_CHART_SPAN), "1 min");

    // Closing the tester takes the chart with it.
    DestroyDialog();
    EXPECT_EQ(ChartWindows(), 0u);
}

TEST_F(ChartDlgTest, TheSpanAndTheWindowsSizeChangeThePlot) {
    CreateDialog("");
    for (int i = 0; i < 7200; i += 2) AddPoll(kT0 + i * 1000, 13.8f);
    wnd::MemWindow& chart = OpenChart();
    m_system.Advance(0);
    const wnd::ChartScene& scene = *chart.PaintedScene(IDC_CHART);
    struct Case {
        int item;
        int64_t shownMs;
    };
    for (const Case& c : {Case{0, 60000}, Case{2, 3600000}, Case{3, 7198000}, Case{1, 600000}}) {
        SCOPED_TRACE(c.item);
        const int paints = chart.ChartPaints(IDC_CHART);
        ASSERT_TRUE(chart.UserPick(IDC_CHART_SPAN, c.item));
        m_system.Advance(0);
        EXPECT_EQ(chart.ChartPaints(IDC_CHART), paints + 1);
        EXPECT_EQ(scene.timeToMs - scene.timeFromMs, c.shownMs);
    }

    // Sized by the user: the plot takes the room, the strip below keeps its height.
    const wnd::Rect plot = chart.GetControlRect(IDC_CHART);
    const wnd::Rect save = chart.GetControlRect(IDC_SAVE_CSV);
    const wnd::Rect span = chart.GetControlRect(IDC_CHART_SPAN);
    const wnd::Rect client = chart.GetClientRect();
    chart.UserResize(client.Width() + 300, client.Height() + 200);
    m_system.Advance(0);
    EXPECT_EQ(chart.GetControlRect(IDC_CHART).Width(), plot.Width() + 300);
    EXPECT_EQ(chart.GetControlRect(IDC_CHART).Height(), plot.Height() + 200);
    EXPECT_EQ(chart.GetControlRect(IDC_SAVE_CSV).left, save.left + 300);
    EXPECT_EQ(chart.GetControlRect(IDC_SAVE_CSV).top, save.top + 200);
    EXPECT_EQ(chart.GetControlRect(IDC_CHART_SPAN).left, span.left);
    EXPECT_EQ(chart.GetControlRect(IDC_CHART_SPAN).top, span.top + 200);
    EXPECT_EQ(scene.boxes.front().rect.right, plot.Width() + 300) << "painted at the new size";
}

// A FIFO that nobody reads, read empty by the test should a write to it still wait after a
// few seconds: a save that hangs then fails the test instead of hanging it.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string path) : m_path(std::move(path)) {
        m_thread = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!m_done && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (m_done) return;
            m_rescued = true;
            const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char buffer[65536];
            while (!m_done) {
                if (fd < 0 || read(fd, buffer, sizeof buffer) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (fd >= 0) close(fd);
        });
    }
    ~FifoWatchdog() {
        m_done = true;
        m_thread.join();
    }
    bool Rescued() const { return m_rescued; }

private:
    std::string m_path;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_rescued{false};
    std::thread m_thread;
};

TEST_F(ChartDlgTest, SaveAsCsvWritesWhereTheUserSaidOrSaysWhyNot) {
    CreateDialog("");
    AddPoll(kT0, 13.8f);
    m_dialog->m_history.AddGap(kT0 + 5000);
    AddPoll(kT0 + 9000, 9.02f);
    wnd::MemWindow& chart = OpenChart();
    char folderName[] = "/tmp/vexlo-chart-csv-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    const std::string csv = m_dialog->m_history.ToCsv();
    std::ofstream(folder + "/readings.csv") << "kept\n";
    std::ofstream(folder + "/plain") << "plain old\n";
    std::ofstream(folder + "/taken.csv") << "taken\n";
    ASSERT_EQ(mkfifo((folder + "/fifo1").c_str(), 0600), 0);
    ASSERT_EQ(symlink("target.csv", (folder + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/j.doe").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/run.d").c_str(), 0700), 0);
    // Relative names are taken from the test's folder.
    char* const cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(folder.c_str()), 0);

    struct Case {
        const char* name;
        std::optional<std::string> typed;  // nothing: Cancel
        std::string message;               // empty: none
        const char* detailPart;
        std::string writtenTo;  // empty: nothing written; else the file that has the CSV
        std::string notMade;    // a path where nothing may appear (empty: none)
    };
    const Case cases[] = {
        {"Cancel writes nothing", std::nullopt, "", "", "", ""},
        {"a device that is full, as typed", "/dev/full", "Saving /dev/full failed!",
         "No space left on device", "", "/dev/full.csv"},
        {"a folder that is not there", folder + "/gone/readings",
         "Saving " + folder + "/gone/readings.csv failed!", "No such file or directory", "", ""},
        {"the chosen file is replaced", folder + "/readings.csv", "", "", folder + "/readings.csv",
         ""},
        {"a new name gets the extension", folder + "/new", "", "", folder + "/new.csv", ""},
        {"in a folder with a dot too", folder + "/j.doe/new", "", "", folder + "/j.doe/new.csv",
         folder + "/j.doe/new"},
        {"in a relative folder with a dot too", "run.d/new", "", "", folder + "/run.d/new.csv",
         folder + "/run.d/new"},
        {"a name with an extension keeps it", folder + "/new.txt", "", "", folder + "/new.txt",
         folder + "/new.txt.csv"},
        {"an existing file without one is written as typed", folder + "/plain", "", "",
         folder + "/plain", folder + "/plain.csv"},
        {"a new name whose completion exists: replaced once the user agrees", folder + "/taken", "",
         "", folder + "/taken.csv", folder + "/taken"},
        {"a link to nothing makes its target", folder + "/link", "", "", folder + "/target.csv",
         folder + "/link.csv"},
        {"a FIFO that no program reads", folder + "/fifo1", "Saving " + folder + "/fifo1 failed!",
         "No program is reading the FIFO", "", folder + "/fifo1.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_system.ClearMessageBoxes();
        m_system.SetSaveFileHook([&](const wnd::SaveFileRequest& request) {
            EXPECT_EQ(request.title, "Save readings as CSV");
            EXPECT_EQ(request.extension, "csv");
            EXPECT_EQ(request.fileName.rfind("vexlo-readings-", 0) == 0 ||
                          request.fileName.find("/vexlo-readings-") != std::string::npos,
                      true)
                << request.fileName;
            return c.typed;
        });
        {
            FifoWatchdog watchdog(folder + "/fifo1");
            ASSERT_TRUE(chart.UserClick(IDC_SAVE_CSV));
            EXPECT_FALSE(watchdog.Rescued()) << "the save waited for a reader";
        }
        if (c.message.empty()) {
            EXPECT_TRUE(m_system.MessageBoxes().empty()) << m_system.MessageBoxes()[0].detail;
        } else {
            ASSERT_EQ(m_system.MessageTexts(), std::vector<std::string>{c.message});
            EXPECT_NE(m_system.MessageBoxes()[0].detail.find(c.detailPart), std::string::npos)
                << m_system.MessageBoxes()[0].detail;
            EXPECT_EQ(m_system.MessageBoxes()[0].ownerTemplateId, IDD_CHART_DIALOG)
                << "over the chart";
            EXPECT_EQ(m_system.MessageBoxes()[0].waitCursorDepth, 0);
        }
        if (!c.writtenTo.empty()) {
            EXPECT_EQ(ReadFile(c.writtenTo), csv);
        }
        if (!c.notMade.empty()) {
            EXPECT_FALSE(wnd::PathExists(c.notMade)) << c.notMade;
        }
    }
    EXPECT_EQ(ReadFile(folder + "/readings.csv"), csv);
    EXPECT_EQ(m_system.ReplaceQuestions(), std::vector<std::string>{folder + "/taken.csv"});
    struct stat info {};
    EXPECT_EQ(lstat((folder + "/fifo1").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "still the FIFO";
    EXPECT_NE(csv.find("\n\n"), std::string::npos) << "the gap is in the file";
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
    std::filesystem::remove_all(folder);
}

// A FIFO whose reader takes the save a page at a time with pauses, for longer in all than the
// save's bound but never pausing for long: the bound is per stall, and the save is written
// whole.
TEST_F(ChartDlgTest, ASlowFifoReaderThatNeverStopsGetsTheWholeSave) {
    CreateDialog("");
    for (int i = 0; i < 6000; ++i) AddPoll(kT0 + i * 1000, 13.8f);
    wnd::MemWindow& chart = OpenChart();
    char folderName[] = "/tmp/vexlo-chart-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string fifo = std::string(folderName) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string csv = m_dialog->m_history.ToCsv();
    constexpr size_t kPage = 4096;
    // Pauses that take the whole read 1.5 times the bound, each a small part of it.
    const auto total = std::chrono::milliseconds(kChartSaveStallMs * 3 / 2);
    const auto pause = total / static_cast<int>(csv.size() / kPage);
    ASSERT_LT(pause * 10, std::chrono::milliseconds(kChartSaveStallMs));

    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPage)), static_cast<int>(kPage));
    std::string received;
    std::atomic<bool> saved{false};
    std::thread reader([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 3 * total + std::chrono::seconds(10);
        char buffer[kPage];
        while (std::chrono::steady_clock::now() < giveUp &&
               !(saved && received.size() >= csv.size())) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<size_t>(n));
                std::this_thread::sleep_for(pause);
            } else if (saved) {
                break;  // the writer is gone and the FIFO is empty
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    m_system.ClearMessageBoxes();
    m_system.SetSaveFileHook([&](const wnd::SaveFileRequest&) { return fifo; });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(chart.UserClick(IDC_SAVE_CSV));
    const auto took = std::chrono::steady_clock::now() - start;
    saved = true;
    reader.join();
    close(fd);
    EXPECT_TRUE(m_system.MessageBoxes().empty()) << m_system.MessageBoxes()[0].detail;
    EXPECT_EQ(received.size(), csv.size());
    EXPECT_TRUE(received == csv);
    // Longer in all than the bound, or the case shows nothing.
    EXPECT_GT(took, std::chrono::milliseconds(kChartSaveStallMs));
    std::filesystem::remove_all(folderName);
}

// A day of readings at span "All": a pixel column is minutes long, so a poll waits to be painted
// until the clock has run on by a column's time, at most 30 s, and then all that came meanwhile
// is painted at once.
TEST_F(ChartDlgTest, OnALongSpanNewReadingsWaitForTheirPixel) {
    CreateDialog("");
    const auto clock = [this] { return kT0 + static_cast<int64_t>(m_system.NowMs()); };
    for (int i = 0; i < 8640; ++i) AddPoll(kT0 - 86400000 + i * 10000, 13.8f);
    wnd::MemWindow& chart = OpenChart();
    m_dialog->m_chartDlg->SetClock(clock);
    ASSERT_TRUE(chart.UserPick(IDC_CHART_SPAN, 3));
    m_system.Advance(0);
    const int paints = chart.ChartPaints(IDC_CHART);
    EXPECT_EQ(m_dialog->m_chartDlg->Chart().PaintDelayMs(), wnd::Chart::kMaxPaintDelayMs);
    for (int poll = 1; poll <= 14; ++poll) {  // a poll every 2 s for 28 s: nothing painted
        m_system.Advance(2000);
        AddPoll(clock(), 14.0f + poll / 100.0f);
    }
    m_system.Advance(0);
    EXPECT_EQ(chart.ChartPaints(IDC_CHART), paints);
    m_system.Advance(2000);  // 30 s: the waiting polls are painted, once
    EXPECT_EQ(chart.ChartPaints(IDC_CHART), paints + 1);
    const wnd::ChartScene& scene = *chart.PaintedScene(IDC_CHART);
    bool newestInLegend = false;
    for (const wnd::ChartScene::Text& t : scene.texts) newestInLegend |= t.text == "14.14";
    EXPECT_TRUE(newestInLegend);
    EXPECT_TRUE(chart.Timers().empty()) << "nothing waits, the timer is gone";
    // The end of the readings is shown at once.
    m_dialog->m_history.AddGap(clock() + 1);
    m_system.Advance(0);
    EXPECT_EQ(chart.ChartPaints(IDC_CHART), paints + 2);
}

// Finds a row of the history with VIN near `volts` after row `from`; the row's index or -1.
int FindVin(const ReadingHistory& history, float volts, int from) {
    wnd::ChartRow row;
    for (size_t i = static_cast<size_t>(from + 1); i < history.RowCount(); ++i) {
        history.GetRow(i, &row);
        if (!row.gap && std::fabs(row.values[0] - volts) < 0.05f) return static_cast<int>(i);
    }
    return -1;
}

TEST_F(ChartDlgTest, PlotsARunWithACrankingDipAndAClosedConnection) {
    SimLine& controller = AddController(1);
    SimFaults cranking;
    cranking.crankEverySec = 3;  // 9.02 V from 3 s to 5 s, from 6 s to 8 s, ...
    controller.SetFaults(cranking);
    CreateIdentified("1");
    ASSERT_TRUE(Window().UserPick(IDC_REFRESH_RATE, 0));  // a poll a second
    wnd::MemWindow& chart = OpenChart();
    ASSERT_TRUE(chart.UserPick(IDC_CHART_SPAN, 0));  // the last minute
    const ReadingHistory& history = m_dialog->m_history;
    constexpr float kRunning = 13.82f;  // raw 118, frozen
    constexpr float kCranking = 9.02f;  // raw 77

    // A reading before the crank, one in it, one after it.
    ASSERT_TRUE(WaitFor([&] {
        const int before = FindVin(history, kRunning, -1);
        const int during = before < 0 ? -1 : FindVin(history, kCranking, before);
        return during >= 0 && FindVin(history, kRunning, during) >= 0;
    })) << history.ToCsv();
    ASSERT_TRUE(Window().UserClick(IDC_OPEN));  // Close: the readings stop here
    const size_t rowsAtClose = history.RowCount();
    // Closed, nothing new arrives, but the time axis runs on with the clock.
    m_system.Advance(0);
    const int64_t closedAtMs = chart.PaintedScene(IDC_CHART)->timeToMs;
    m_system.RunFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(history.RowCount(), rowsAtClose);
    EXPECT_GE(chart.PaintedScene(IDC_CHART)->timeToMs, closedAtMs + 900);
    ASSERT_TRUE(Window().UserClick(IDC_OPEN));  // and start again
    ASSERT_TRUE(WaitFor([&] { return history.RowCount() >= rowsAtClose + 2; }));
    ASSERT_TRUE(Window().UserClick(IDC_OPEN));  // closed again, so that no poll is half-way
    m_system.Advance(0);

    const wnd::ChartScene& scene = *chart.PaintedScene(IDC_CHART);
    std::vector<std::vector<wnd::ChartPoint>> vinRuns;
    for (const wnd::ChartScene::Run& run : scene.runs) {
        if (run.series != 0) continue;
        vinRuns.emplace_back(
            scene.points.begin() + static_cast<std::ptrdiff_t>(run.first),
            scene.points.begin() + static_cast<std::ptrdiff_t>(run.first + run.count));
        EXPECT_EQ(run.rgb, kChartSeriesStyles[0].rgb);
    }
    ASSERT_EQ(vinRuns.size(), 2u) << "the line breaks where the connection was closed";
    // The first stretch runs level, dips to about 9 V and comes back.
    std::vector<double> levels;
    for (const wnd::ChartPoint& p : vinRuns[0]) {
        const double volts = scene.ValueAtY(p.y);
        if (levels.empty() || std::fabs(levels.back() - volts) > 1) levels.push_back(volts);
    }
    ASSERT_GE(levels.size(), 3u);
    EXPECT_NEAR(levels[0], kRunning, 0.1);
    EXPECT_NEAR(*std::min_element(levels.begin(), levels.end()), kCranking, 0.1);
    EXPECT_NEAR(levels.back(), kRunning, 0.1);
    // Nothing is drawn across the gap, and the gap is shaded.
    EXPECT_LT(vinRuns[0].back().x, vinRuns[1].front().x);
    bool shaded = false;
    for (const wnd::ChartScene::Box& box : scene.boxes) {
        shaded = shaded || (box.rect.left == vinRuns[0].back().x &&
                            box.rect.right == vinRuns[1].front().x + 1);
    }
    EXPECT_TRUE(shaded);
    // The legend has the dip as the lowest VIN and the level as the highest, and no last
    // value while closed.
    std::vector<std::string> texts;
    for (const wnd::ChartScene::Text& t : scene.texts) texts.push_back(t.text);
    const auto vin = std::find(texts.begin(), texts.end(), "VIN");
    ASSERT_LE(vin + 4, texts.end());
    EXPECT_EQ(*(vin + 1), "-");
    EXPECT_EQ(*(vin + 2), "9.02");
    EXPECT_EQ(*(vin + 3), "13.82");
}

// The chart on a clock of the test's own: while the connection is closed the time axis runs
// on, the stretch since Close is shaded as it grows and the legend shows no last value; the
// first poll after Open stops the clock's timer again.
TEST_F(ChartDlgTest, TheTimeAxisRunsOnWhileTheConnectionIsClosed) {
    CreateDialog("");
    const auto clock = [this] { return kT0 + static_cast<int64_t>(m_system.NowMs()); };
    for (int i = 0; i < 60; ++i) AddPoll(kT0 - 60000 + i * 1000, 13.8f);
    m_dialog->m_history.AddGap(kT0 - 500);  // closed half a second ago
    wnd::MemWindow& chart = OpenChart();
    m_dialog->m_chartDlg->SetClock(clock);
    chart.UserPick(IDC_CHART_SPAN, 0);  // the last minute: a pixel column is 0.1 to 0.2 s
    m_system.Advance(0);
    const wnd::ChartScene& scene = *chart.PaintedScene(IDC_CHART);
    ASSERT_EQ(chart.Timers().size(), 1u);
    EXPECT_EQ(chart.Timers()[0].periodMs, kChartClockTickMs);

    const auto shadedRight = [&] {
        int right = -1;
        for (const wnd::ChartScene::Box& box : scene.boxes) {
            if (box.rgb == 0xEFEFEF) right = std::max(right, box.rect.right);
        }
        return right;
    };
    const auto legendLast = [&] {
        for (size_t i = 0; i + 1 < scene.texts.size(); ++i) {
            if (scene.texts[i].text == "VIN") return scene.texts[i + 1].text;
        }
        return std::string("(no legend)");
    };
    for (int second = 0; second <= 30; second += 10) {
        SCOPED_TRACE(second);
        EXPECT_EQ(scene.timeToMs, clock()) << "the axis ends now";
        EXPECT_EQ(scene.timeToMs - scene.timeFromMs, 60000);
        EXPECT_EQ(shadedRight(), scene.plot.right) << "shaded up to now";
        EXPECT_EQ(legendLast(), "-");
        m_system.Advance(10000);
    }
    // The last reading moves left as the clock runs on.
    int lastVinX = -1;
    for (const wnd::ChartScene::Run& run : scene.runs) {
        if (run.series == 0) lastVinX = scene.points[run.first + run.count - 1].x;
    }
    EXPECT_EQ(lastVinX, scene.XOfTime(kT0 - 1000));
    EXPECT_LT(lastVinX, scene.plot.left + scene.plot.Width() / 3);

    // Open again: the first whole poll puts the axis back on the readings and stops the timer.
    AddPoll(clock(), 14.0f);
    m_system.Advance(0);
    EXPECT_TRUE(chart.Timers().empty());
    EXPECT_EQ(scene.timeToMs, clock());
    EXPECT_EQ(legendLast(), "14.00");
    const int paints = chart.ChartPaints(IDC_CHART);
    m_system.Advance(5000);
    EXPECT_EQ(chart.ChartPaints(IDC_CHART), paints) << "no paint without news while connected";
}

}  // namespace
}  // namespace vexlo::test
