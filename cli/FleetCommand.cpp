// fleet: the whole fleet as the broker holds it, one row per vehicle, those that need a visit
// first, and a word when the broker did not give all it holds. Read-only: it subscribes
// (FleetReader) and publishes nothing.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "BoundedText.h"
#include "BrokerAddress.h"
#include "BrokerOptions.h"
#include "Commands.h"
#include "FleetReader.h"
#include "FleetReport.h"
#include "FleetTerminal.h"
#include "PollLoop.h"
#include "ProfileFile.h"
#include "TextEncoding.h"

namespace vexlo {

namespace {

using Clock = std::chrono::steady_clock;

// How long the start may take: connection, login and the acknowledged subscription.
constexpr std::chrono::seconds kStartBound{15};
// --watch: after an incomplete read, the whole fleet is read again this often.
constexpr std::chrono::seconds kIncompleteRetry{30};
// How often the wait for a whole table looks at the clock.
constexpr std::chrono::milliseconds kWaitPoll{20};
// --watch: redrawn at most this often, and keys looked at this often.
constexpr std::chrono::seconds kRedrawPeriod{1};
constexpr std::chrono::milliseconds kKeyWait{100};
// --watch: a name or identification wider than this is cut, so that one vehicle cannot push
// every other column off the screen.
constexpr std::size_t kWatchCellWidth = 24;

// The view and what touches it from the network thread.
struct SharedView {
    explicit SharedView(std::string root) : view(root), root(std::move(root)) {}
    std::mutex mutex;
    FleetView view;
    std::string root;
    // --watch: the picture being built by the read after a new connection, which replaces the
    // view when that read ends, so that vehicles the broker no longer holds go; under mutex.
    std::unique_ptr<FleetView> next;
    // --watch: the verdict of the last read that ended, and whether a read is under way;
    // under mutex.
    std::optional<FleetCompleteness> verdict;
    bool reading = false;
    uint64_t replaced = 0;  // rises when next replaces the view; under mutex
    // When the last retained message came (Clock ticks); written by the network thread.
    std::atomic<Clock::rep> lastRetained{0};
};

CliOutcome MakeReaderOptions(const CommandLine& line, FleetReader::Options& options) {
    if (line.watch && (line.differences || line.format)) {
        return CliError{kExitUsage,
                        "--watch shows the table; give --differences or --format "
                        "without it"};
    }
    return ReadFleetReaderOptions(line, line.watch, options);
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

const std::vector<OutputColumn>& FleetColumns() {
    static const std::vector<OutputColumn> columns = {
        {"NAME", "name"},
        {"VISIT", "visit"},
        {"PUBLISHER", "publisher"},
        {"CONTROLLER", "controller"},
        {"IDENTIFICATION", "identification"},
        {"TIME", "time"},
        {"VIN", "vin", true},
        {"IGN", "ign", true},
        {"5V", "rail_5v", true},
        {"3.3V", "rail_3v3", true},
        {"DIFFERENT", "different", true},
    };
    return columns;
}

std::vector<std::string> Cells(const FleetRow& row) {
    const FleetVehicle& vehicle = *row.vehicle;
    std::vector<std::string> cells = {ShownName(vehicle), Joined(row.visit),
                                      PresenceText(vehicle.publisher),
                                      PresenceText(vehicle.controller), vehicle.identification};
    if (vehicle.sample) {
        const FleetSample& sample = *vehicle.sample;
        cells.insert(cells.end(),
                     {PrintableUtf8(sample.time), VoltsText(sample.vin), VoltsText(sample.ign),
                      VoltsText(sample.rail5v), VoltsText(sample.rail3v3)});
    } else {
        cells.insert(cells.end(), 5, std::string());
    }
    cells.push_back(vehicle.haveSettings ? std::to_string(row.differences.size()) : "");
    return cells;
}

// Every field of the row, the differing settings and the reasons it is unreadable among them.
nlohmann::ordered_json JsonOf(const FleetRow& row) {
    using Json = nlohmann::ordered_json;
    Json object = Json::object();
    const std::vector<std::string> cells = Cells(row);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        object[FleetColumns()[i].key] = cells[i];
    }
    object["visit"] = row.visit;
    object["needs_visit"] = row.NeedsVisit();
    Json differences = Json::array();
    for (const SettingDifference& difference : row.differences) {
        differences.push_back({{"name", difference.name},
                               {"value", difference.value},
                               {"reference", difference.reference}});
    }
    object["differences"] = std::move(differences);
    object["limits"] = row.limitNotes;
    Json unreadable = Json::array();
    for (const FleetProblem& problem : row.vehicle->problems) {
        unreadable.push_back({{"topic", problem.leaf}, {"reason", problem.reason}});
    }
    object["unreadable"] = std::move(unreadable);
    return object;
}

void WriteFleet(std::ostream& out, const FleetReport& report, OutputFormat format) {
    if (format == OutputFormat::Json) {
        out << '[';
        for (std::size_t r = 0; r < report.rows.size(); ++r) {
            out << (r == 0 ? "\n  " : ",\n  ")
                << JsonOf(report.rows[r])
                       .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }
        out << (report.rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    OutputTable table;
    table.columns = FleetColumns();
    table.rows.reserve(report.rows.size());
    for (const FleetRow& row : report.rows) {
        table.rows.push_back(Cells(row));
    }
    WriteTable(out, table, format);
}

void WriteDifferences(std::ostream& out, const FleetReport& report, OutputFormat format) {
    OutputTable table;
    table.columns = {{"VEHICLE", "vehicle"},
                     {"NAME", "name"},
                     {"VALUE", "value", true},
                     {"REFERENCE", "reference", true}};
    for (const FleetRow& row : report.rows) {
        for (const SettingDifference& difference : row.differences) {
            table.rows.push_back(
                {ShownName(*row.vehicle), difference.name, difference.value, difference.reference});
        }
    }
    WriteTable(out, table, format);
}

// The live screen: a title line, then as many rows as fit; the columns that do not fit the
// width are left out from the right, so that no line wraps.
std::string WatchScreen(const FleetReport& report, const std::string& title,
                        FleetTerminal::Size size) {
    const std::size_t width = static_cast<std::size_t>(std::max(size.columns, 1));
    const std::size_t bodyRows = static_cast<std::size_t>(std::max(size.rows - 3, 1));
    const bool cut = report.rows.size() > bodyRows;
    const std::size_t shown = cut ? bodyRows - 1 : report.rows.size();
    OutputTable table;
    table.columns = FleetColumns();
    std::vector<std::size_t> widths;
    for (const OutputColumn& column : table.columns) {
        widths.push_back(Utf8Width(column.title));
    }
    for (std::size_t r = 0; r < shown; ++r) {
        std::vector<std::string> cells = Cells(report.rows[r]);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c == 0 || c == 4) {
                cells[c] = CutToWidth(cells[c], kWatchCellWidth);
            }
            widths[c] = std::max(widths[c], Utf8Width(cells[c]));
        }
        table.rows.push_back(std::move(cells));
    }
    std::size_t keep = 0;
    for (std::size_t used = 0; keep < widths.size(); ++keep) {
        used += widths[keep] + (keep > 0 ? 2 : 0);
        if (used > width) {
            break;
        }
    }
    keep = std::max<std::size_t>(keep, 1);
    table.columns.resize(keep);
    for (std::vector<std::string>& cells : table.rows) {
        cells.resize(keep);
    }
    std::ostringstream body;
    WriteTable(body, table, OutputFormat::Text);
    std::string screen = CutToWidth(title, width) + "\n\n";
    std::istringstream lines(body.str());
    for (std::string line; std::getline(lines, line);) {
        screen += CutToWidth(line, width) + "\n";
    }
    if (cut) {
        screen +=
            CutToWidth("... " + std::to_string(report.rows.size() - shown) + " more", width) + "\n";
    }
    return screen;
}

// "N vehicles, M need a visit  (HH:MM:SS, q quits)" and what the watch does not know.
std::string WatchTitle(const CliContext& context, const FleetReport& report,
                       const SharedView& shared, bool connected) {
    std::string title = "vexlo fleet " + PrintableUtf8(context.line.topicRoot) + ": " +
                        std::to_string(report.rows.size()) + " vehicles, " +
                        std::to_string(report.needVisit) + " need a visit  (" +
                        TimeStampNow().substr(11, 8) + ", q quits)";
    if (!connected) {
        title += "  broker connection lost, trying again";
    } else if (shared.reading && !shared.verdict) {
        title += "  reading the fleet...";
    }
    if (shared.verdict && !shared.verdict->Whole()) {
        title += "  INCOMPLETE: " + shared.verdict->Text();
    }
    return title;
}

// The watch's reader of the fleet: on every new connection it reads all the broker holds
// into a new picture, which replaces the view when the read ends (vehicles the broker lost
// disappear); after an incomplete read it reads again a while later.
void ReadOnEveryConnection(FleetReader& reader, SharedView& shared, const std::atomic<bool>& stop) {
    int readConnection = 0;
    Clock::time_point retryAt = Clock::time_point::max();
    while (!stop.load()) {
        const int connection = reader.Connections();
        if (!reader.Connected() || (connection == readConnection && Clock::now() < retryAt)) {
            std::this_thread::sleep_for(kKeyWait);
            continue;
        }
        {
            std::lock_guard lock(shared.mutex);
            shared.next = std::make_unique<FleetView>(shared.root);
            shared.reading = true;
        }
        const FleetCompleteness verdict = reader.Read(&stop);
        std::lock_guard lock(shared.mutex);
        shared.reading = false;
        if (verdict.interrupted || verdict.connectionLost) {
            // Read again on the next connection; the picture stays as it was meanwhile.
            shared.next.reset();
            continue;
        }
        shared.view = std::move(*shared.next);
        shared.next.reset();
        ++shared.replaced;
        shared.verdict = verdict;
        readConnection = connection;
        retryAt = verdict.Whole() ? Clock::time_point::max() : Clock::now() + kIncompleteRetry;
    }
}

int RunWatch(const CliContext& context, SharedView& shared, FleetReader& reader,
             const FleetProfile* profile) {
    FleetTerminal terminal;
    std::string error;
    if (!terminal.Open(&error)) {
        return context.UsageError(error);
    }
    std::atomic<bool> stop{false};
    std::thread worker([&] { ReadOnEveryConnection(reader, shared, stop); });
    uint64_t drawnVersion = UINT64_MAX;
    uint64_t drawnReplaced = UINT64_MAX;
    bool drawnConnected = true;
    std::string drawnState;
    FleetTerminal::Size drawnSize{};
    Clock::time_point drawnAt{};
    for (;;) {
        if ((context.interrupted != nullptr && context.interrupted->load()) || terminal.HungUp()) {
            break;
        }
        const char key = terminal.ReadKey(kKeyWait);
        if (key == 'q' || key == 'Q') {
            break;
        }
        const FleetTerminal::Size size = terminal.CurrentSize();
        const bool connected = reader.Connected();
        const bool resized = size.columns != drawnSize.columns || size.rows != drawnSize.rows;
        std::unique_lock lock(shared.mutex);
        const std::string state = (shared.reading ? "r" : "") +
                                  (shared.verdict ? shared.verdict->Text() + "." : std::string());
        const bool changed = shared.view.Version() != drawnVersion ||
                             shared.replaced != drawnReplaced || connected != drawnConnected ||
                             state != drawnState;
        if (!resized && !(changed && Clock::now() - drawnAt >= kRedrawPeriod)) {
            continue;
        }
        const FleetReport report = BuildFleetReport(shared.view, profile);
        drawnVersion = shared.view.Version();
        drawnReplaced = shared.replaced;
        drawnState = state;
        const std::string screen =
            WatchScreen(report, WatchTitle(context, report, shared, connected), size);
        lock.unlock();
        terminal.Draw(screen);
        drawnConnected = connected;
        drawnSize = size;
        drawnAt = Clock::now();
    }
    stop.store(true);
    worker.join();
    return kExitOk;
}

// Waits until no retained message has come for --wait seconds, for a broker that would send
// some after its end marks; false when interrupted.
bool WaitQuietTime(const CliContext& context, const SharedView& shared) {
    const auto quiet = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(context.line.waitSeconds));
    const Clock::time_point readEnd = Clock::now();
    for (;;) {
        const Clock::time_point last =
            std::max(readEnd, Clock::time_point(Clock::duration(shared.lastRetained.load())));
        if (Clock::now() - last >= quiet) {
            return true;
        }
        if (context.interrupted != nullptr && context.interrupted->load()) {
            return false;
        }
        std::this_thread::sleep_for(kWaitPoll);
    }
}

}  // namespace

int RunFleet(const CliContext& context) {
    const CommandLine& line = context.line;
    if (!line.arguments.empty()) {
        return context.UsageError("'fleet' takes no arguments");
    }
    FleetReader::Options options;
    if (CliOutcome failure = MakeReaderOptions(line, options)) {
        return failure->exitStatus == kExitUsage ? context.UsageError(failure->text)
                                                 : context.Report(*failure);
    }
    std::optional<FleetProfile> profile;
    if (!line.profileFile.empty()) {
        profile.emplace();
        if (std::optional<int> status =
                ReadProfileFile(context, "no vehicle was compared", *profile)) {
            return *status;
        }
    }
    SharedView shared(line.topicRoot);
    FleetReader reader(options, [&shared](std::string_view topic, std::string_view payload,
                                          FleetReader::Source source) {
        std::lock_guard lock(shared.mutex);
        shared.view.Apply(topic, payload);
        if (shared.next) {
            shared.next->Apply(topic, payload);
        }
        if (source == FleetReader::Source::Read) {
            shared.lastRetained.store(Clock::now().time_since_epoch().count());
        }
    });
    const MqttSubscriber::StartResult started = reader.Start(kStartBound);
    if (started.failure != MqttSubscriber::Failure::None) {
        return context.Report(CliError{SubscriberFailureStatus(started.failure), started.text});
    }
    if (line.watch) {
        return RunWatch(context, shared, reader, profile ? &*profile : nullptr);
    }
    const FleetCompleteness verdict = reader.Read(context.interrupted);
    if (verdict.interrupted || !WaitQuietTime(context, shared)) {
        return context.Report(CliError{kExitFailure, "interrupted before the table was whole"});
    }
    reader.Stop();
    // The network thread has ended: the view is this thread's alone now.
    const FleetReport report = BuildFleetReport(shared.view, profile ? &*profile : nullptr);
    if (line.differences) {
        WriteDifferences(context.io.out, report, context.Format());
    } else {
        WriteFleet(context.io.out, report, context.Format());
    }
    context.io.out.flush();
    if (!context.io.out) {
        return context.Report(CliError{kExitFailure, "cannot write to standard output"});
    }
    if (!verdict.Whole()) {
        return context.Report(CliError{kExitIncomplete, "the table is incomplete (" +
                                                            std::to_string(report.rows.size()) +
                                                            " vehicles shown): " + verdict.Text()});
    }
    if (report.rows.empty()) {
        return context.Report(CliError{
            kExitNoVehicles, "no vehicle found under " + PrintableUtf8(line.topicRoot) +
                                 "/ (is --topic-root right, and may the account read it?)"});
    }
    return report.needVisit > 0 ? kExitNeedsVisit : kExitOk;
}

}  // namespace vexlo
