#include "FleetReader.h"

#include <algorithm>
#include <deque>

#include "FleetIndex.h"

namespace vexlo {

namespace {

using Clock = std::chrono::steady_clock;

// Filters in one SUBSCRIBE at most: the index steps of a small fleet take many buckets at once.
constexpr std::size_t kMaxFiltersPerStep = 128;
// Names kept at most: an index is written by vehicles nobody here controls, and a flood of
// made-up names must not exhaust the memory. Names beyond it count as named but not read.
constexpr std::size_t kMaxNames = 1000000;
// Steps unanswered one after the other that end the read: the broker is dropping, and each
// further step would only cost its bound.
constexpr int kMaxUnansweredInARow = 2;
// Group steps sent before the answer to the oldest is awaited.
constexpr std::size_t kGroupsInFlight = 2;
// How often a wait for an end mark looks at the caller's flag and the broker's silence.
constexpr std::chrono::milliseconds kWaitSlice{50};

std::string CountOf(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string FleetCompleteness::Text() const {
    std::vector<std::string> parts;
    if (interrupted) {
        parts.push_back("interrupted");
    }
    if (connectionLost) {
        parts.push_back("the connection to the broker was lost");
    }
    if (bucketsUnanswered > 0) {
        parts.push_back("the broker did not finish " + std::to_string(bucketsUnanswered) + " of " +
                        std::to_string(kFleetIndexBuckets) +
                        " buckets of the fleet's index (vehicles listed there may be missing)");
    }
    if (discoveryUnanswered) {
        parts.push_back(
            "the broker did not finish the search for vehicles whose publisher writes no index "
            "entry");
    }
    if (unread > 0) {
        parts.push_back(CountOf(unread, "vehicle", "vehicles") + " of " +
                        std::to_string(indexed + discovered) +
                        " named were not read (the broker did not finish sending them)");
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

FleetReader::FleetReader(Options options, Handler handler)
    : m_options(std::move(options)),
      m_handler(std::move(handler)),
      m_indexPrefix(m_options.root + "/" + std::string(kFleetIndexLevel) + "/"),
      m_subscriber(
          [this] {
              MqttSubscriber::Settings settings = m_options.broker;
              settings.filter = m_options.live ? m_options.root + "/#" : std::string();
              settings.liveOnly = m_options.live;
              return settings;
          }(),
          [this](std::string_view topic, std::string_view payload, bool retained) {
              OnMessage(topic, payload, retained);
          }) {}

FleetReader::~FleetReader() {
    Stop();
}

MqttSubscriber::StartResult FleetReader::Start(std::chrono::milliseconds bound) {
    return m_subscriber.Start(bound);
}

bool FleetReader::Connected() const {
    return m_subscriber.Connected();
}

int FleetReader::Connections() const {
    return m_subscriber.Connections();
}

void FleetReader::Stop() {
    m_subscriber.Stop();
}

void FleetReader::OnMessage(std::string_view topic, std::string_view payload, bool retained) {
    if (topic.substr(0, m_indexPrefix.size()) == m_indexPrefix) {
        // ROOT/-vexlo-index-/BUCKET/NAME: the name is all that counts. Deeper topics and
        // deleted entries name nothing.
        const std::string_view rest = topic.substr(m_indexPrefix.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || payload.empty()) {
            return;
        }
        const std::string_view name = rest.substr(slash + 1);
        if (name.find('/') != std::string_view::npos) {
            return;
        }
        std::lock_guard lock(m_namesMutex);
        if (retained && !m_sentinel.empty() && topic == m_sentinel) {
            ++m_sentinelArrivals;
            m_arrived.notify_all();
            return;
        }
        if (m_indexNames.size() < kMaxNames) {
            m_indexNames.emplace(name);
            if (retained && m_firstIndexTopic.empty()) {
                m_firstIndexTopic = topic;
            }
        } else {
            ++m_namesOverLimit;
        }
        return;
    }
    if (retained && !payload.empty()) {
        // ROOT/NAME/status: a vehicle, whatever its publisher's age.
        const std::string_view prefix(m_indexPrefix.data(), m_options.root.size() + 1);
        if (topic.substr(0, prefix.size()) == prefix) {
            const std::string_view rest = topic.substr(prefix.size());
            const std::size_t slash = rest.find('/');
            if (slash != std::string_view::npos && rest.substr(slash + 1) == "status") {
                std::lock_guard lock(m_namesMutex);
                if (m_collectStatus && m_statusNames.size() < kMaxNames) {
                    m_statusNames.emplace(rest.substr(0, slash));
                }
            }
        }
    }
    if (retained) {
        m_readMessages.fetch_add(1);
    }
    m_handler(topic, payload, retained ? Source::Read : Source::Live);
}

void FleetReader::ChooseSentinel() {
    std::lock_guard lock(m_namesMutex);
    if (m_sentinel.empty() && !m_firstIndexTopic.empty()) {
        m_sentinel = m_firstIndexTopic;
        m_sentinelArrivals = 0;
        m_sentinelSteps = 0;
    }
}

bool FleetReader::HaveSentinel() {
    std::lock_guard lock(m_namesMutex);
    return !m_sentinel.empty();
}

FleetReader::Step FleetReader::IssueStep(const std::vector<std::string>& filters) {
    std::vector<std::string> all = filters;
    Step step;
    {
        std::lock_guard lock(m_namesMutex);
        if (!m_sentinel.empty()) {
            all.push_back(m_sentinel);
            step.arrival = ++m_sentinelSteps;
        }
    }
    // Unsubscribing at once keeps live messages of the step's vehicles from coming later.
    // Without a sentinel its answer is the end mark: the broker handles the packets of a
    // connection in order and, on a connection with nothing else to send, writes what a
    // SUBSCRIBE brought before it answers the next packet.
    if (m_subscriber.Subscribe(all) < 0) {
        return {};
    }
    step.unsubscribed = m_subscriber.Unsubscribe(all);
    return step;
}

bool FleetReader::AwaitStep(const Step& step, int connection, const std::atomic<bool>* interrupted,
                            FleetCompleteness& verdict) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (step.arrival > 0) {
            std::unique_lock lock(m_namesMutex);
            if (m_arrived.wait_for(lock, kWaitSlice,
                                   [&] { return m_sentinelArrivals >= step.arrival; })) {
                return true;
            }
        } else if (m_subscriber.WaitAnswered(step.unsubscribed, kWaitSlice)) {
            return true;
        }
        if (interrupted != nullptr && interrupted->load()) {
            verdict.interrupted = true;
            return false;
        }
        if (!m_subscriber.Connected() || m_subscriber.Connections() != connection) {
            verdict.connectionLost = true;
            return false;
        }
        // Silence, not the step's length, is the bound: a large step on a slow link goes on
        // as long as messages come.
        if (Clock::now() - std::max(start, m_subscriber.LastActivity()) >= m_options.answerBound) {
            return false;
        }
    }
}

bool FleetReader::RunStep(const std::vector<std::string>& filters,
                          const std::atomic<bool>* interrupted, FleetCompleteness& verdict) {
    const int connection = m_subscriber.Connections();
    const Step step = IssueStep(filters);
    if (step.unsubscribed < 0) {
        verdict.connectionLost = true;
        return false;
    }
    const bool answered = AwaitStep(step, connection, interrupted, verdict);
    ChooseSentinel();
    return answered;
}

FleetCompleteness FleetReader::Read(const std::atomic<bool>* interrupted) {
    FleetCompleteness verdict;
    m_subscriber.ForgetAnswers();
    {
        std::lock_guard lock(m_namesMutex);
        m_indexNames.clear();
        m_statusNames.clear();
        m_namesOverLimit = 0;
        m_collectStatus = false;
        m_firstIndexTopic.clear();
        m_sentinel.clear();
    }
    const auto stopped = [&] { return verdict.interrupted || verdict.connectionLost; };
    const auto indexCount = [this] {
        std::lock_guard lock(m_namesMutex);
        return m_indexNames.size() + m_namesOverLimit;
    };

    // 1. The names in the index, as many buckets a step as the buckets read so far say fit.
    uint32_t next = 0;
    uint32_t bucketsRead = 0;
    std::size_t entriesRead = 0;
    int unansweredInARow = 0;
    while (next < kFleetIndexBuckets) {
        std::size_t count = 1;
        if (bucketsRead > 0) {
            const std::size_t perBucket =
                std::max<std::size_t>(1, (entriesRead + bucketsRead - 1) / bucketsRead);
            count = std::clamp<std::size_t>(m_options.indexStepEntries / perBucket, 1,
                                            kMaxFiltersPerStep);
        }
        count = std::min<std::size_t>(count, kFleetIndexBuckets - next);
        if (stopped() || unansweredInARow >= kMaxUnansweredInARow) {
            verdict.bucketsUnanswered += kFleetIndexBuckets - next;
            break;
        }
        std::vector<std::string> filters;
        for (std::size_t b = 0; b < count; ++b) {
            filters.push_back(FleetIndexFilter(m_options.root, next + static_cast<uint32_t>(b)));
        }
        const std::size_t before = indexCount();
        if (RunStep(filters, interrupted, verdict)) {
            bucketsRead += static_cast<uint32_t>(count);
            entriesRead += indexCount() - before;
            unansweredInARow = 0;
        } else {
            verdict.bucketsUnanswered += count;
            ++unansweredInARow;
        }
        next += static_cast<uint32_t>(count);
    }

    // 2. Vehicles whose publisher writes no index entry: ROOT/+/status brings one message for
    // every vehicle, so only while the fleet is small enough for that to be safe.
    if (!stopped()) {
        if (indexCount() <= m_options.discoveryLimit) {
            {
                std::lock_guard lock(m_namesMutex);
                m_collectStatus = true;
            }
            if (!RunStep({m_options.root + "/+/status"}, interrupted, verdict)) {
                verdict.discoveryUnanswered = true;
            }
            std::lock_guard lock(m_namesMutex);
            m_collectStatus = false;
        } else {
            verdict.discoverySkipped = true;
        }
    }

    // 3. The vehicles, a group at a time.
    std::vector<std::string> names;
    {
        std::lock_guard lock(m_namesMutex);
        verdict.indexed = m_indexNames.size() + m_namesOverLimit;
        verdict.unread = m_namesOverLimit;
        names.assign(m_indexNames.begin(), m_indexNames.end());
        for (const std::string& name : m_statusNames) {
            if (m_indexNames.count(name) == 0) {
                names.push_back(name);
                ++verdict.discovered;
            }
        }
    }
    // Two groups in flight at a time once one has been read (and its messages a vehicle
    // counted), so that the broker's answer to one and the next request cross on the link:
    // still no more than about 600 messages queued at once. Without a sentinel (no vehicle
    // in the index) one at a time, as the unsubscription's answer then ends a step.
    const bool pipelined = HaveSentinel();
    const std::size_t largest = std::max<std::size_t>(1, m_options.groupSize);
    const std::size_t messagesBefore = m_readMessages.load();
    const auto nextGroupSize = [&] {
        if (verdict.groupsRead == 0) {
            return largest;
        }
        const std::size_t messages = m_readMessages.load() - messagesBefore;
        const std::size_t perVehicle =
            std::max<std::size_t>(1, (messages + verdict.groupsRead - 1) / verdict.groupsRead);
        return std::clamp<std::size_t>(m_options.groupStepMessages / perVehicle, 1, largest);
    };
    struct Pending {
        std::size_t count;
        Step step;
    };
    std::deque<Pending> inFlight;
    const int connection = m_subscriber.Connections();
    unansweredInARow = 0;
    const auto finishOldest = [&] {
        const Pending oldest = inFlight.front();
        inFlight.pop_front();
        if (!stopped() && AwaitStep(oldest.step, connection, interrupted, verdict)) {
            verdict.groupsRead += oldest.count;
            unansweredInARow = 0;
        } else {
            verdict.unread += oldest.count;
            ++unansweredInARow;
        }
    };
    for (std::size_t first = 0, count = 0; first < names.size(); first += count) {
        count = std::min(nextGroupSize(), names.size() - first);
        if (stopped() || unansweredInARow >= kMaxUnansweredInARow) {
            verdict.unread += names.size() - first;
            break;
        }
        std::vector<std::string> filters;
        for (std::size_t i = first; i < first + count; ++i) {
            filters.push_back(m_options.root + "/" + names[i] + "/#");
        }
        const Step step = IssueStep(filters);
        if (step.unsubscribed < 0) {
            verdict.connectionLost = true;
            verdict.unread += names.size() - first;
            break;
        }
        inFlight.push_back({count, step});
        if (inFlight.size() >= (pipelined && verdict.groupsRead > 0 ? kGroupsInFlight : 1)) {
            finishOldest();
        }
    }
    while (!inFlight.empty()) {
        finishOldest();
    }
    return verdict;
}

}  // namespace vexlo
