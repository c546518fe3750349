// The vehicle's side of a remote profile (publish --accept-profiles): an order from
// PREFIX/rollout/order checked in a short ordered list (ProfileOrder.h, then the write budget and
// the safety rules against readings taken just before), the present settings saved, only the
// settings that differ written and each answer compared with what was asked, and on a failure
// every setting already changed written back. The stages (ProfileState.h) are on disk before
// each step, so a restart finishes a revert that a power cut or a kill left, and reports it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CliError.h"
#include "DeviceSession.h"
#include "ProfileOrder.h"
#include "ProfileRules.h"
#include "ProfileState.h"

namespace vexlo {

// The topics of remote profiles under the vehicle's prefix.
struct ProfileTopics {
    explicit ProfileTopics(const std::string& prefix);
    std::string order;    // the operator's, retained
    std::string accepts;  // the vehicle's, retained
    std::string result;   // the vehicle's, retained
};

class ProfileApplier {
public:
    struct Settings {
        std::vector<OrderPublicKey> keys;
        std::string vehicle;      // the topic prefix
        std::string stateFolder;  // made when missing
        long maxWritesPerDay = 10;
    };
    // Sends a message (topic, payload, retained) through the spool.
    using Sender = std::function<void(const std::string&, const std::string&, bool)>;
    // Called after each exchange with the controller while an order runs, so that the readings
    // go on being published.
    using Between = std::function<void()>;

    ProfileApplier(Settings settings, Sender send, std::string eventTopic);

    // Reads the state folder and states what is accepted (PREFIX/rollout/accepts). A failure
    // to read the state is returned: no order can be judged without the last sequence.
    std::string Start();

    // An order as the broker gave it (payload cut to one byte past the bound; size its length).
    // The latest waits for Run; an empty payload withdraws the order and is passed over.
    void Offer(const std::string& payload, std::size_t size);

    // Whether Run has work: an order waiting, or a revert or a report that an earlier run or a
    // lost controller left.
    bool HasWork() const;

    // Does the work with the controller. held: every listed setting as the controller holds
    // it, read when it identified itself (the port is this process's alone, so nothing else
    // changes them; after an order that changed any the caller reads them again); when it is
    // not whole they are read here. A failure of the controller's line is returned (the caller
    // connects again and calls Run once more: a revert then finishes). changed is set when the
    // controller's settings changed (PREFIX/settings is to be sent again).
    CliOutcome Run(DeviceSession& session, const std::vector<ParamReading>& held,
                   const Between& between, bool& changed);

    // Reporting goes on to Idle once the spool has had time to reach the disk.
    void Tick();

private:
    // The order's checks that need the controller, then the writes.
    CliOutcome Apply(DeviceSession& session, const std::string& payload,
                     const std::vector<ParamReading>& held, const Between& between, bool& changed);
    // Writes the saved values back to every setting of the order that differs from them.
    CliOutcome Revert(DeviceSession& session, const Between& between, bool& changed);
    // Saves the record; a failure to save is reported once and ends nothing (the order in hand
    // goes on; the next start may repeat a revert, never skip one).
    bool SaveRecord();
    void Refuse(const ProfileOrder& order, OrderCode code, const std::string& reason,
                const std::vector<ProfileRow>& rows = {});
    // Moves to Reporting with this result, publishes it and the event.
    void Report(const std::string& state, const std::string& code, const std::string& reason,
                const std::vector<ProfileRow>& rows, const std::string& rollout,
                std::uint64_t sequence);
    void PublishAccepts();
    std::string ResultPayload(const std::string& state, const std::string& code,
                              const std::string& reason, const std::vector<ProfileRow>& rows,
                              const std::string& rollout, std::uint64_t sequence) const;

    Settings m_settings;
    Sender m_send;
    ProfileTopics m_topics;
    std::string m_eventTopic;
    ProfileStore m_store;
    ProfileRecord m_record;
    std::string m_waiting;  // the order to judge; empty: none
    bool m_hasWaiting = false;
    std::size_t m_waitingSize = 0;
    std::string m_lastRefused;  // the payload refused last: a retained one comes again
    std::string m_saveTrouble;
    std::string m_broken;  // why the state folder cannot be read; empty: it can
    std::chrono::steady_clock::time_point m_reportedAt{};
    bool m_reportSent = false;
};

}  // namespace vexlo
