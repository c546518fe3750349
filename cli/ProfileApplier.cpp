/*
 * Carries one remote settings order at a time through checking, writing and, on failure,
 * restoring, with the stage in m_record deciding what may happen next. Offer parks an order and
 * Run hands it to Apply once the stage is Idle. Apply passes through Writing to Reporting, or
 * through Reverting when a write goes wrong. Tick must be called regularly, since it alone moves
 * Reporting back to Idle and so lets the next order in. Start comes first, because it loads the
 * record that Run resumes from. The record is saved ahead of the controller writes, so an
 * interrupted order can be undone by a later Run.
 */
#include "ProfileApplier.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>

#include "ParamLookup.h"
#include "PollLoop.h"
#include "PublishPayloads.h"
#include "SettingsTransfer.h"
#include "TextRules.h"

namespace vexlo {

namespace {

// The result stays Reporting until the spool, synced once a second, has it on disk.
constexpr std::chrono::seconds kReportSettle{2};
// The present settings are read this many at a time (a third of a second on the line).
constexpr std::size_t kReadGroup = 8;
// The readings the rules judge by: VIN, IGN, 5 V, 3.3 V.
const std::vector<int> kReadingAddresses = {0, 1, 2, 3};

// These texts are both state and output: Revert and WasWritten branch on them, and ResultPayload
// publishes them as each setting's outcome. Changing one changes what the receivers of the result
// see.
constexpr const char* kNotWritten = "not written";
constexpr const char* kUnchanged = "unchanged";
constexpr const char* kWritten = "written";
constexpr const char* kStoredOtherwise = "stored otherwise";
constexpr const char* kReverted = "reverted";
constexpr const char* kRevertFailed = "revert failed";

// Splits a raw value into high and low byte: 0x1234 becomes 0x12 and 0x34. RawValueOf does the
// same for the type that WriteParam takes.
ParamReading ReadingOf(int rowIndex, unsigned raw) {
    return ParamReading{rowIndex, static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw & 0xFF)};
}

RawValue RawValueOf(unsigned raw) {
    return RawValue{static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw & 0xFF)};
}

std::string ControllerIdentification(const DeviceSession& session) {
    const std::string text = PrintableWin1252ToUtf8(session.Identification());
    return std::string(TrimBlanks(text));
}

// True also for a row still marked "not written": it means that the order has to write this
// setting, not that the write has happened. Apply uses it to plan, and Revert to find the rows
// that may have changed.
bool WasWritten(const ProfileRow& row) {
    return row.outcome != kUnchanged;
}

}  // namespace

ProfileTopics::ProfileTopics(const std::string& prefix)
    : order(prefix + "/rollout/order"),
      accepts(prefix + "/rollout/accepts"),
      result(prefix + "/rollout/result") {}

// The topics are built from m_settings and not from the parameter, which has been moved from by
// then. This relies on m_settings being declared before m_topics and m_store, as members are
// initialised in order of declaration.
ProfileApplier::ProfileApplier(Settings settings, Sender send, std::string eventTopic)
    : m_settings(std::move(settings)),
      m_send(std::move(send)),
      m_topics(m_settings.vehicle),
      m_eventTopic(std::move(eventTopic)),
      m_store(m_settings.stateFolder) {}

// A failed load leaves its reason in m_broken for the life of the object, and Apply refuses orders
// while it is set. The record is blanked because Run acts on its stage, and a partly loaded one
// could set off a revert.
std::string ProfileApplier::Start() {
    m_broken = m_store.Load(m_record);
    if (!m_broken.empty()) {
        m_record = ProfileRecord{};
    }
    PublishAccepts();
    return m_broken;
}

// Sent by Start and again after each report, because an order that was taken raises lastSequence.
// It is retained, so a subscriber that joins later still gets the latest statement.
void ProfileApplier::PublishAccepts() {
    nlohmann::json keys = nlohmann::json::array();
    for (const OrderPublicKey& key : m_settings.keys) {
        keys.push_back(key.fingerprint);
    }
    const nlohmann::json accepts = {{"keys", keys},
                                    {"sequence", m_record.lastSequence},
                                    {"max_writes_per_day", m_settings.maxWritesPerDay},
                                    {"time", TimeStampNow()}};
    // state:
    m_send(m_topics.accepts, accepts.dump(), true);
}

void ProfileApplier::Offer(const std::string& payload, std::size_t size) {
    if (size == 0) {
        return;  // the operator withdrew the order
    }
    // The size is kept apart from the payload, which may have been cut, so that Apply can test and
    // report the true length. A newer order replaces one still waiting.
    m_waiting = payload;
    m_waitingSize = size;
    m_hasWaiting = true;
}

// A waiting order counts only in the Idle stage. While a sent report is settling this returns
// false, and the order stays parked until Tick reaches Idle.
bool ProfileApplier::HasWork() const {
    return m_record.stage == ProfileStage::Writing || m_record.stage == ProfileStage::Reverting ||
           (m_record.stage == ProfileStage::Reporting && !m_reportSent) ||
           (m_hasWaiting && m_record.stage == ProfileStage::Idle);
}

void ProfileApplier::Tick() {
    // The wait runs from the last send, so a stop within these two seconds leaves Reporting on
    // disk and the next start sends the result again. A result may thus arrive twice, but is not
    // dropped early.
    if (m_record.stage == ProfileStage::Reporting && m_reportSent &&
        std::chrono::steady_clock::now() - m_reportedAt >= kReportSettle) {
        m_record.stage = ProfileStage::Idle;
        m_record.result.clear();
        SaveRecord();
    }
}

// The same failure text twice in a row gives one event. A successful save clears m_saveTrouble, so
// the same trouble is reported afresh if it returns later.
bool ProfileApplier::SaveRecord() {
    const std::string failure = m_store.Save(m_record);
    if (!failure.empty() && failure != m_saveTrouble) {
        m_send(m_eventTopic,
               EventPayload(TimeStampNow(), "profile state not written", ReasonDetails(failure)),
               false);
    }
    m_saveTrouble = failure;
    return failure.empty();
}

// The steps are tested in order and may follow one another in a single call: Writing turns into
// Reverting, and a finished revert into Reporting. A new order cannot start in the call that
// finished a revert, since the stage is then Reporting, not Idle.
CliOutcome ProfileApplier::Run(DeviceSession& session, const std::vector<ParamReading>& held,
                               const Between& between, bool& changed) {
    changed = false;
    if (m_record.stage == ProfileStage::Writing) {
        // The program stopped between two writes (a power cut, a kill): what was written is
        // taken back, since nothing read it back as a whole.
        m_record.stage = ProfileStage::Reverting;
        m_record.code = OrderCodeName(OrderCode::Lost);
        m_record.reason = "the vehicle stopped in the middle of the order";
        SaveRecord();
    }
    if (m_record.stage == ProfileStage::Reverting) {
        if (CliOutcome failure = Revert(session, between, changed)) {
            return failure;
        }
    }
    // m_reportSent starts false and is set by the first send, so this applies to a Reporting stage
    // loaded from disk. Starting the settle time here lets Tick retire the old result as well.
    if (m_record.stage == ProfileStage::Reporting && !m_reportSent) {
        // A result an earlier run made but may not have sent.
        // state:
        m_send(m_topics.result, m_record.result, true);
        m_reportSent = true;
        m_reportedAt = std::chrono::steady_clock::now();
    }
    if (m_hasWaiting && m_record.stage == ProfileStage::Idle) {
        // The order leaves the waiting slot before it is judged. Apply must put it back itself
        // when the line fails before a decision is reached.
        std::string payload = std::move(m_waiting);
        m_hasWaiting = false;
        return Apply(session, payload, held, between, changed);
    }
    return std::nullopt;
}

// Checks that need no controller traffic come first, then the readings, the write budget and the
// safety rules. An empty return means that the line held, not that the order was applied; refusals
// are told through Refuse. A returned failure asks the caller to reconnect and call Run again.
CliOutcome ProfileApplier::Apply(DeviceSession& session, const std::string& payload,
                                 const std::vector<ParamReading>& held, const Between& between,
                                 bool& changed) {
    if (payload == m_lastRefused) {
        // The retained order again, on a new connection: what refused it is in its own bytes.
        return std::nullopt;
    }
    ProfileOrder order;
    if (m_waitingSize > kMaxOrderBytes) {
        Refuse(order, OrderCode::Size,
               "the order has " + std::to_string(m_waitingSize) + " bytes, more than the " +
                   std::to_string(kMaxOrderBytes) + " taken");
        // Remembered because judging the same bytes again would only repeat the refusal. The
        // memory is not part of the record, so after a restart the order is judged and answered
        // once more.
        m_lastRefused = payload;
        return std::nullopt;
    }
    if (!m_broken.empty()) {
        (void)ParseProfileOrder(payload, order);
        Refuse(order, OrderCode::Sequence,
               "the vehicle's state cannot be read (" + m_broken +
                   "): no order is taken until it is mended");
        m_lastRefused = payload;
        return std::nullopt;
    }
    OrderContext context;
    context.accepted = &m_settings.keys;
    context.vehicle = m_settings.vehicle;
    context.lastSequence = m_record.lastSequence;
    context.now = static_cast<std::int64_t>(std::time(nullptr));
    context.identification = ControllerIdentification(session);
    ParsedSettings settings;
    bool repeat = false;
    if (OrderRefusal refusal = CheckProfileOrder(payload, context, order, settings, &repeat)) {
        // When the check flags a repeat, nothing is published, so the result already retained on
        // the topic is not overwritten by a refusal.
        if (!repeat) {
            Refuse(order, refusal.code, refusal.reason);
            m_lastRefused = payload;
        }
        return std::nullopt;
    }

    // The controller as it is just before: its settings and its readings.
    const auto putBack = [&] {
        if (!m_hasWaiting) {  // unless a newer one came meanwhile
            m_waiting = payload;
            m_waitingSize = payload.size();
            m_hasWaiting = true;
        }
    };
    // The settings as the controller holds them; read here, in a few groups with a sample
    // between them when one falls due, only when the caller has them not whole.
    std::vector<ParamReading> present = held;
    const std::vector<int>& listed = ListedRowIndexes();
    // Only the number of readings is compared, so held must contain either each listed row once or
    // be treated as incomplete and read anew.
    if (present.size() != listed.size()) {
        present.clear();
        // With 20 listed rows the groups are 0 to 7, 8 to 15 and 16 to 19; std::min keeps the last
        // one within the list.
        for (std::size_t first = 0; first < listed.size(); first += kReadGroup) {
            const std::vector<int> group(listed.begin() + static_cast<std::ptrdiff_t>(first),
                                         listed.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                              first + kReadGroup, listed.size())));
            std::vector<ParamReading> readings;
            if (CliOutcome failure = session.ReadParams(group, readings)) {
                // Nothing has been decided or written yet, so the order goes back to wait for the
                // next connection.
                putBack();
                return failure;
            }
            present.insert(present.end(), readings.begin(), readings.end());
            between();
        }
    }
    std::vector<std::string> texts;
    if (CliOutcome failure = session.ReadRams(kReadingAddresses, texts)) {
        putBack();
        return failure;
    }
    between();
    PresentReadings now;
    // The pointers follow the order of kReadingAddresses; changing one without the other would
    // feed a rule the wrong voltage.
    double* volts[] = {&now.vin, &now.ign, &now.rail5v, &now.rail3v3};
    for (std::size_t i = 0; i < texts.size() && i < 4; ++i) {
        *volts[i] = std::strtod(texts[i].c_str(), nullptr);
    }

    std::vector<ProfileRow> rows;
    std::map<int, unsigned> holds;
    for (const ParamReading& reading : present) {
        holds[reading.rowIndex] = reading.Raw();
    }
    for (const SettingsEntry& entry : settings.entries) {
        ProfileRow row;
        row.rowIndex = entry.rowIndex;
        row.before = holds[entry.rowIndex];
        row.asked = RawOf(entry.rowIndex, entry.value);
        // Raw values are compared, so a setting that already holds the requested value costs no
        // write and is left out of the budget, the write loop and the revert.
        row.outcome = row.before == row.asked ? kUnchanged : kNotWritten;
        rows.push_back(row);
    }
    const bool anyToWrite = std::any_of(rows.begin(), rows.end(), WasWritten);

    // The counts must belong to the present UTC day before the budget is tested against them
    // below.
    RollWriteDay(m_record, UtcDay());
    if (anyToWrite) {
        for (const ProfileRow& row : rows) {
            const std::string name = ParamName(row.rowIndex);
            const long today = m_record.writesToday[name];
            // With a bound of 10, a setting written 9 times today passes (9 + 1 is not above 10)
            // and one written 10 times is refused. One setting over the bound refuses the whole
            // order before anything is written.
            if (WasWritten(row) && today + 1 > m_settings.maxWritesPerDay) {
                Refuse(order, OrderCode::Budget,
                       name + " was written " + std::to_string(today) +
                           " times today (UTC); the bound is " +
                           std::to_string(m_settings.maxWritesPerDay) + " a day",
                       rows);
                return std::nullopt;  // judged again when it comes again: a new day may pass it
            }
        }
        // The rules see the settings as they are and as they would be with the order merged in, so
        // values the order does not mention count too.
        const std::vector<RuleBreach> breaches =
            JudgeProfile(now, present, MergeSettings(present, settings.entries));
        if (!breaches.empty()) {
            std::string reason;
            for (const RuleBreach& breach : breaches) {
                // All breaches are joined into one reason, as in "ruleA: textA; ruleB: textB", so
                // the operator sees them together.
                reason += (reason.empty() ? "" : "; ") + breach.rule + ": " + breach.text;
            }
            Refuse(order, OrderCode::Safety, reason, rows);
            return std::nullopt;  // judged again when it comes again, against new readings
        }
    }

    // Every write of the order is counted before the first: one sync for all, and a count
    // that a power cut can only make too high, never too low.
    const ProfileRecord untaken = m_record;
    for (const ProfileRow& row : rows) {
        if (WasWritten(row)) {
            ++m_record.writesToday[ParamName(row.rowIndex)];
        }
    }
    // The sequence is used up before the first write and a later revert does not give it back. An
    // order that failed and was reverted therefore needs a higher number to be tried again.
    m_record.lastSequence = order.fields.sequence;
    m_record.rollout = order.fields.rollout;
    m_record.sequence = order.fields.sequence;
    m_record.code.clear();
    m_record.reason.clear();
    m_record.rows = rows;
    // An order that changes nothing still uses up its sequence, which Report saves along with the
    // result.
    if (!anyToWrite) {
        Report("unchanged", "", "", rows, order.fields.rollout, order.fields.sequence);
        return std::nullopt;
    }
    // Nothing is written that could not be taken back: the saved settings and the stage first.
    const std::string savedFailure =
        m_store.SaveSettings(DumpText(session.Identification(), present));
    m_record.stage = ProfileStage::Writing;
    // The short circuit matters: the Writing stage is saved only after the settings file was. Were
    // it the other way round, a stop in between would start a revert without the file meant for
    // it.
    if (!savedFailure.empty() || !SaveRecord()) {
        const std::string trouble = savedFailure.empty() ? m_saveTrouble : savedFailure;
        // Puts back the write counts and the last sequence, since nothing was written. The same
        // order can then be judged again once the folder can be written.
        m_record = untaken;
        Refuse(order, OrderCode::Safety,
               "the present settings cannot be kept in the state folder (" + trouble +
                   "): nothing is written that could not be taken back",
               rows);
        return std::nullopt;
    }
    // state:
    m_send(m_topics.result,
           ResultPayload("in progress", "", "", rows, order.fields.rollout, order.fields.sequence),
           true);

    // Works on the record's own rows, so that Revert and the report see each outcome. Successful
    // writes are not saved one by one: after a power cut the rows on disk still say "not written",
    // and Revert finds the changed ones by reading the controller.
    for (ProfileRow& row : m_record.rows) {
        if (!WasWritten(row)) {
            continue;
        }
        // The stage and the saved settings are on disk: a stop from here on is reverted.
        ParamReading answer;
        CliOutcome failure = session.WriteParam(row.rowIndex, RawValueOf(row.asked), answer);
        between();
        // Set even when the write failed, because the controller may have stored the value before
        // its answer was lost.
        changed = true;
        if (failure) {
            // A controller that still answers refused the write; one that does not is lost,
            // and the revert waits for it to come back.
            ParamReading probe;
            // An empty outcome means success, so here is true when the controller answered the
            // read. Then the revert runs at once; otherwise the failure is returned and the saved
            // Reverting stage makes the next Run do it.
            const bool here = !session.ReadParam(row.rowIndex, probe);
            m_record.stage = ProfileStage::Reverting;
            m_record.code = OrderCodeName(here ? OrderCode::Controller : OrderCode::Lost);
            m_record.reason = ParamName(row.rowIndex) + ": " + failure->text;
            SaveRecord();
            if (!here) {
                return failure;
            }
            return Revert(session, between, changed);
        }
        row.stored = answer.Raw();
        // A write can succeed and still store another value: asked 0x0102 and answered 0x0100 ends
        // the order and takes back the earlier writes too.
        if (answer.Raw() != row.asked) {
            row.outcome = kStoredOtherwise;
            m_record.stage = ProfileStage::Reverting;
            m_record.code = OrderCodeName(OrderCode::Stored);
            m_record.reason = MismatchText(ReadingOf(row.rowIndex, row.asked), answer);
            SaveRecord();
            return Revert(session, between, changed);
        }
        row.outcome = kWritten;
    }
    Report("applied", "", "", m_record.rows, m_record.rollout, m_record.sequence);
    return std::nullopt;
}

// Can be entered again after a lost line: each row is read first and written only if it differs
// from its target, so rows already restored cost no second write. An early return leaves the stage
// at Reverting, and Run starts over from the first row.
CliOutcome ProfileApplier::Revert(DeviceSession& session, const Between& between, bool& changed) {
    // The saved file says what to restore; the record's copy stands in where it cannot be read.
    std::map<int, unsigned> saved;
    std::string text;
    if (m_store.ReadSavedSettings(text).empty()) {
        std::istringstream in(text);
        for (const SettingsEntry& entry : ParseSettingsFile(in).entries) {
            saved[entry.rowIndex] = RawOf(entry.rowIndex, entry.value);
        }
    }
    for (ProfileRow& row : m_record.rows) {
        // Rows the order never had to write are left alone. A row whose revert failed is not tried
        // again, so a setting that will not take its old value cannot use up writes at each
        // reconnection.
        if (!WasWritten(row) || row.outcome == kRevertFailed) {
            continue;
        }
        const auto found = saved.find(row.rowIndex);
        const unsigned target = found != saved.end() ? found->second : row.before;
        ParamReading held;
        if (CliOutcome failure = session.ReadParam(row.rowIndex, held)) {
            return failure;
        }
        if (held.Raw() == target) {
            // A row still marked "not written" that holds its old value keeps that mark, since
            // nothing needed taking back.
            if (row.outcome != kNotWritten) {
                row.outcome = kReverted;
            }
            continue;
        }
        // Counted and saved before the write, as in Apply, so a stop can only leave the count too
        // high. The daily bound is not tested here: restoring goes ahead even when the budget is
        // spent.
        ++m_record.writesToday[ParamName(row.rowIndex)];
        SaveRecord();
        ParamReading answer;
        CliOutcome failure = session.WriteParam(row.rowIndex, RawValueOf(target), answer);
        between();
        changed = true;
        if (failure) {
            ParamReading probe;
            // A second failure means that the line is gone, so the row stays open for the next
            // Run. If the read succeeds, the controller refused the write, and the value it holds
            // now is what the result shows.
            if (session.ReadParam(row.rowIndex, probe)) {
                return failure;  // lost: the revert goes on when it is back
            }
            row.outcome = kRevertFailed;
            row.stored = probe.Raw();
        } else {
            row.stored = answer.Raw();
            // The answer must equal the target exactly; with target 0x0102, an answer of 0x0100
            // counts as "revert failed".
            row.outcome = answer.Raw() == target ? kReverted : kRevertFailed;
        }
        SaveRecord();
    }
    // One row that could not be restored marks the whole result as "revert failed", while the code
    // and reason still tell what stopped the order.
    const bool failed =
        std::any_of(m_record.rows.begin(), m_record.rows.end(),
                    [](const ProfileRow& row) { return row.outcome == kRevertFailed; });
    Report(failed ? "revert failed" : "failed and reverted", m_record.code, m_record.reason,
           m_record.rows, m_record.rollout, m_record.sequence);
    return std::nullopt;
}

// The order may be only partly filled, or not at all for an oversized payload, so the rollout and
// sequence published are whatever was parsed by then.
void ProfileApplier::Refuse(const ProfileOrder& order, OrderCode code, const std::string& reason,
                            const std::vector<ProfileRow>& rows) {
    Report("refused", OrderCodeName(code), reason, rows, order.fields.rollout,
           order.fields.sequence);
}

void ProfileApplier::Report(const std::string& state, const std::string& code,
                            const std::string& reason, const std::vector<ProfileRow>& rows,
                            const std::string& rollout, std::uint64_t sequence) {
    // Built before the record is touched, because Revert passes the record's own code, reason and
    // rows by reference. The assignments below can then be self-assignments, which leave the
    // strings unchanged.
    const std::string result = ResultPayload(state, code, reason, rows, rollout, sequence);
    m_record.stage = ProfileStage::Reporting;
    m_record.result = result;
    m_record.code = code;
    m_record.reason = reason;
    // Saved before sending, so a stop between the two leaves a Reporting stage whose result the
    // next Run sends.
    SaveRecord();
    // state:
    m_send(m_topics.result, result, true);
    const nlohmann::json details = {
        {"rollout", rollout}, {"sequence", sequence}, {"code", code}, {"reason", reason}};
    // The result is retained and shows the latest state, while this event is not, so it marks the
    // moment only. The replace handler substitutes invalid UTF-8 in the reason, where a strict
    // dump would throw.
    m_send(m_eventTopic,
           EventPayload(TimeStampNow(), "profile " + state,
                        details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
           false);
    m_reportSent = true;
    m_reportedAt = std::chrono::steady_clock::now();
    PublishAccepts();
}

// Turns raw row values into display values through ReadingOf, and takes the day's counts from
// m_record. Callers must therefore update writesToday first if the result is to include the
// order's own writes.
std::string ProfileApplier::ResultPayload(const std::string& state, const std::string& code,
                                          const std::string& reason,
                                          const std::vector<ProfileRow>& rows,
                                          const std::string& rollout,
                                          std::uint64_t sequence) const {
    nlohmann::json settings = nlohmann::json::array();
    nlohmann::json writes = nlohmann::json::array();
    for (const ProfileRow& row : rows) {
        const std::string name = ParamName(row.rowIndex);
        settings.push_back(
            {{"name", name},
             {"before", ReadingOf(row.rowIndex, row.before).Value()},
             {"asked", ReadingOf(row.rowIndex, row.asked).Value()},
             {"stored", row.stored ? nlohmann::json(ReadingOf(row.rowIndex, *row.stored).Value())
                                   : nlohmann::json(nullptr)},
             {"outcome", row.outcome}});
        const auto count = m_record.writesToday.find(name);
        writes.push_back(
            {{"name", name}, {"today", count == m_record.writesToday.end() ? 0 : count->second}});
    }
    const nlohmann::json result = {
        {"rollout", rollout}, {"sequence", sequence}, {"state", state},   {"code", code},
        {"reason", reason},   {"settings", settings}, {"writes", writes}, {"time", TimeStampNow()}};
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vexlo
