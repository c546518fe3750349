// Reads the whole fleet from the broker without ever asking it for more at once than it will
// send: the names first, from the fleet's index (FleetIndex.h) a few buckets at a time, then
// the vehicles' retained messages in groups of ROOT/NAME/# filters, one group after the other.
// Each step ends with an end mark, and every wait for one has a bound,
// so that a broker that drops or withholds part of what it holds gives an incomplete verdict
// that says how much is known, never a hang and never a silent partial picture.
// Vehicles whose publisher writes no index entry (an older one) are found through ROOT/+/status
// when that is safe: see Read.
// Used by vexlo fleet (once, or again on every connection for --watch) and by vexlo rollout.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MqttSubscriber.h"

namespace vexlo {

// What a read found, and whether it is the whole of what the broker holds.
struct FleetCompleteness {
    std::size_t indexed = 0;     // names the index gave
    std::size_t discovered = 0;  // names found only through ROOT/+/status (older publishers)
    std::size_t groupsRead = 0;  // vehicles whose group's end mark came (their messages are in)
    // Vehicles named (by the index or the discovery) whose group's end mark never came:
    // whatever the table shows of them may be part of what the broker holds, or nothing.
    std::size_t unread = 0;
    // Index buckets whose end mark never came: names in them may be missing altogether.
    std::size_t bucketsUnanswered = 0;
    // The discovery of older publishers did not run (the index names too many vehicles for
    // ROOT/+/status to be safe) or its end mark never came.
    bool discoverySkipped = false;
    bool discoveryUnanswered = false;
    bool connectionLost = false;  // the connection ended during the read
    bool interrupted = false;     // the caller's flag was raised during the read

    // Whether every step's end mark came: the broker sent everything it held for each step.
    // (A skipped discovery does not count against it; the manual says why.)
    bool Whole() const {
        return unread == 0 && bucketsUnanswered == 0 && !discoveryUnanswered && !connectionLost &&
               !interrupted;
    }
    // What is known of what is missing, for a message: "the broker did not answer for 3 of
    // 1024 index buckets (vehicles named there are missing); 120 vehicles named but not read".
    // Empty when whole.
    std::string Text() const;
};

class FleetReader {
public:
    struct Options {
        // The broker, the login and TLS; the filter is set by the reader.
        MqttSubscriber::Settings broker;
        std::string root;  // the topic level(s) above the vehicles' names, no trailing '/'
        // Live: also subscribe to ROOT/# for what vehicles send from now on (MQTT 5, with
        // retained messages refused for that filter so that it brings no flood), delivered
        // as it arrives; the reader stays connected and the library connects again after a
        // loss (Connections rises). Not live: only what Read fetches.
        bool live = false;
        // The longest the broker may stay silent (no message, no answer) while an end mark is
        // awaited; past it the step counts as unanswered.
        std::chrono::milliseconds answerBound{10000};
        // Vehicles in a group read at most (and in the first). A vehicle brings five retained
        // messages or more (a rollout adds three): the groups after the first are sized by
        // what the ones read brought, so that each brings about groupStepMessages, and two
        // in flight stay far under a per-client queue of 1,000.
        std::size_t groupSize = 50;
        std::size_t groupStepMessages = 300;
        // Index entries a step may expect, from what the buckets read so far held: the buckets
        // of one step are chosen so that their entries stay under this.
        std::size_t indexStepEntries = 300;
        // ROOT/+/status brings one message for every vehicle, old or new: it is subscribed only
        // when the index names no more than this many vehicles.
        std::size_t discoveryLimit = 300;
    };

    // Where a message to the handler comes from.
    enum class Source {
        Read,  // a retained message that a read's step brought (what the broker holds)
        Live,  // sent by a vehicle while the reader listens (live only)
    };
    // Called on the network thread for every vehicle's message (index entries are the
    // reader's own and not passed on); topic and payload are valid during the call only.
    using Handler = std::function<void(std::string_view topic, std::string_view payload, Source)>;

    FleetReader(Options options, Handler handler);
    ~FleetReader();  // disconnects and joins the network thread
    FleetReader(const FleetReader&) = delete;
    FleetReader& operator=(const FleetReader&) = delete;

    // Connects (and, when live, subscribes to ROOT/#) and waits for the broker's answer; the
    // failure says which step failed, as MqttSubscriber::Start does.
    MqttSubscriber::StartResult Start(std::chrono::milliseconds bound);
    // Reads everything the broker holds under the root, step by step, and returns when each
    // step's end mark came or its bound passed, the connection ended, or *interrupted rose.
    // Call it from one thread at a time (live: again after each new connection).
    FleetCompleteness Read(const std::atomic<bool>* interrupted = nullptr);
    bool Connected() const;
    // The count of connections made so far (rises with each reconnection).
    int Connections() const;
    void Stop();

private:
    // How a step's end is known: the sentinel's arrival of that number, or else the answer to
    // the step's unsubscription.
    struct Step {
        int unsubscribed = -1;  // the UNSUBSCRIBE's message id; -1: the connection is gone
        int arrival = 0;        // > 0: the step ends with this arrival of the sentinel
    };
    // Subscribes to the filters (and the sentinel, last, when there is one) and unsubscribes
    // them at once.
    Step IssueStep(const std::vector<std::string>& filters);
    // Waits for a step's end mark; false when the broker stayed silent for the bound, the
    // connection ended or *interrupted rose (the last two noted in the verdict).
    bool AwaitStep(const Step& step, int connection, const std::atomic<bool>* interrupted,
                   FleetCompleteness& verdict);
    // Takes the first index entry read as the sentinel, once there is one (between steps).
    void ChooseSentinel();
    bool HaveSentinel();
    bool RunStep(const std::vector<std::string>& filters, const std::atomic<bool>* interrupted,
                 FleetCompleteness& verdict);
    void OnMessage(std::string_view topic, std::string_view payload, bool retained);

    Options m_options;
    Handler m_handler;
    std::string m_indexPrefix;  // ROOT/-vexlo-index-/
    // The names the index steps and the discovery gave; written by the network thread.
    std::mutex m_namesMutex;
    std::set<std::string> m_indexNames;
    std::set<std::string> m_statusNames;
    std::size_t m_namesOverLimit = 0;  // index entries beyond the names kept
    // The sentinel: the topic of an index entry known to be retained, subscribed last in every
    // step once known. mosquitto sends what a SUBSCRIBE brings in the order of its filters
    // and drops the rest once one is dropped, so the sentinel's retained message arriving
    // ends the step, with nothing lost before it. (The answer to an UNSUBSCRIBE does not:
    // it may overtake retained messages still waiting while the connection is busy.) Under
    // m_namesMutex; m_firstIndexTopic is the candidate, m_sentinelArrivals its count.
    std::string m_firstIndexTopic;
    std::string m_sentinel;
    int m_sentinelArrivals = 0;
    int m_sentinelSteps = 0;  // steps issued with the sentinel (the reading thread's)
    // Vehicles' retained messages passed on; written by the network thread.
    std::atomic<std::size_t> m_readMessages{0};
    std::condition_variable m_arrived;  // the sentinel arrived
    bool m_collectStatus = false;       // a discovery step runs: keep the names of status topics
    // When the last message or answer came (steady clock ticks); written by the network thread.
    std::atomic<int64_t> m_lastActivity{0};
    MqttSubscriber m_subscriber;  // last: its thread calls into the members above
};

}  // namespace vexlo
