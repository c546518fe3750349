// publish: the readings, the controller's identification and settings, and what happens to it,
// sent to an MQTT broker. It polls like monitor --reconnect; the broker may come and go.
#include <cstring>
#include <deque>
#include <memory>

#include "BrokerAddress.h"
#include "BrokerOptions.h"
#include "Commands.h"
#include "FilePath.h"
#include "FleetIndex.h"
#include "MqttPublisher.h"
#include "ParamLookup.h"
#include "PollLoop.h"
#include "ProfileApplier.h"
#include "PublishPayloads.h"
#include "PublishSpool.h"
#include "PublishSystem.h"
#include "TextRules.h"

namespace vexlo {

namespace {

// What a failure of the broker's side ends the command with.
CliError ToCliError(const PublishFailure& failure) {
    const int status = failure.kind == PublishFailure::Kind::Login ? kExitBrokerLogin
                       : failure.kind == PublishFailure::Kind::Tls ? kExitBrokerTls
                                                                   : kExitFailure;
    return CliError{status, failure.text};
}

// How long an ending publish waits for the broker to acknowledge what is in flight.
constexpr std::chrono::seconds kStopBound{5};
// The latest sample is kept retained on PREFIX/last, refreshed at most this often.
constexpr std::chrono::seconds kLastPeriod{60};

// Letters, digits, '-' and '_' only: for the Home Assistant node.
std::string SafeName(const std::string& text) {
    std::string name;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '-';
    }
    return name;
}

// What publish needs from its options, checked before anything is opened.
struct PublishSetup {
    MqttPublisher::Settings mqtt;
    std::string topicPrefix;
};

// The setup, or the failure to report.
CliOutcome MakeSetup(const CliContext& context, PublishSetup& setup) {
    const CommandLine& line = context.line;
    BrokerLogin login;
    if (CliOutcome failure = ReadBrokerOptions(line, login)) {
        return failure;
    }
    MqttPublisher::Settings& mqtt = setup.mqtt;
    mqtt.broker = login.broker;
    mqtt.user = login.user;
    mqtt.password = login.password;
    mqtt.caFile = login.caFile;
    mqtt.certFile = login.certFile;
    mqtt.keyFile = login.keyFile;
    std::string error;
    mqtt.spoolDir = line.spool.empty() ? DefaultSpoolDir() : line.spool;
    if (!MakeFolders(mqtt.spoolDir, &error)) {
        return CliError{kExitFailure, "cannot make the spool folder: " + error};
    }
    mqtt.spoolLimit = line.spoolLimit;
    setup.topicPrefix = line.topic.empty() ? "vexlo/" + HostName() : line.topic;
    // The client identifier names the spool too: unique to the prefix, so that two publishers
    // whose prefixes differ in a character alone neither share a spool nor push each other off
    // the broker. A spool under the name of earlier versions is taken up when it is ours.
    mqtt.clientId = PublishSpool::NameForTopic(setup.topicPrefix);
    mqtt.earlierSpoolName = PublishSpool::EarlierNameForTopic(setup.topicPrefix);
    mqtt.topicPrefix = setup.topicPrefix;
    mqtt.willTopic = PublishTopics(setup.topicPrefix).status;
    return std::nullopt;
}

// Changes of the spool's state waiting to be sent, at most: one pair each few seconds at worst.
constexpr std::size_t kMaxSpoolEvents = 16;

// The controller's side of publish: what it sends when the controller comes and goes. The
// retained topics are the vehicle's state (PublishState): kept, and sent again on every
// connection.
class ControllerReport {
public:
    ControllerReport(const CliContext& context, MqttPublisher& publisher, PublishTopics topics)
        : m_context(context), m_publisher(publisher), m_topics(std::move(topics)) {}

    // After the controller identified itself: presence, identification, settings (read now),
    // and the discovery messages. A failure while reading means it went away again.
    CliOutcome Identified(DeviceSession& session) {
        const std::string time = TimeStampNow();
        std::vector<ParamReading> settings;
        for (int row : ListedRowIndexes()) {
            ParamReading reading;
            if (CliOutcome failure = session.ReadParam(row, reading)) {
                return failure;
            }
            settings.push_back(reading);
        }
        m_publisher.PublishState(m_topics.controller, "online");
        if (m_lost) {
            m_publisher.Publish(m_topics.event, EventPayload(time, "controller back"), false);
            m_lost = false;
        }
        m_publisher.PublishState(
            m_topics.identification,
            IdentificationPayload(session.Identification(), session.PortName(), time));
        if (m_haveSettings) {
            const std::string changes = SettingsChangeDetails(m_settings, settings);
            if (!changes.empty()) {
                m_publisher.Publish(m_topics.event, EventPayload(time, "settings changed", changes),
                                    false);
            }
        }
        m_publisher.PublishState(m_topics.settings, SettingsPayload(settings));
        m_settings = settings;
        m_haveSettings = true;
        if (m_context.line.homeAssistant) {
            for (const auto& [topic, payload] : HomeAssistantDiscovery(
                     m_topics, SafeName(m_topics.prefix), session.Identification())) {
                m_publisher.PublishState(topic, payload);
            }
        }
        return std::nullopt;
    }

    void Lost(const std::string& text) {
        if (m_lost) {
            return;
        }
        m_lost = true;
        const std::string details = ReasonDetails(text);
        PublishLast();  // the last good sample stays there to be seen
        m_publisher.PublishState(m_topics.controller, "offline");
        m_publisher.Publish(m_topics.event,
                            EventPayload(TimeStampNow(), "controller lost", details), false);
    }

    void Sample(const std::vector<std::string>& row) {
        m_lastSample = ReadingsPayload(row);
        m_publisher.Publish(m_topics.readings, m_lastSample, false);
        const auto now = std::chrono::steady_clock::now();
        if (m_lastSent.empty() || now - m_lastSentAt >= kLastPeriod) {
            PublishLast();
        }
    }

    // A clean end: the latest sample, before the publisher says "offline".
    void Ending() { PublishLast(); }

    // Every listed setting as the controller held it at identification (empty before).
    const std::vector<ParamReading>& Settings() const { return m_settings; }

    // Whether the spool's files are written is an event too: a full disk is no secret. Each
    // change is told once, with its time, and waits here until the spool or the broker can take
    // it (with the disk full and the broker away neither could).
    void SpoolState() {
        const std::string trouble = m_publisher.SpoolTrouble();
        if (trouble.empty() != m_spoolTrouble.empty()) {
            m_spoolTrouble = trouble;
            if (m_spoolEvents.size() < kMaxSpoolEvents) {
                m_spoolEvents.push_back(trouble.empty()
                                            ? EventPayload(TimeStampNow(), "spool written again")
                                            : EventPayload(TimeStampNow(), "spool not written",
                                                           ReasonDetails(trouble)));
            }
        }
        while (!m_spoolEvents.empty() && (trouble.empty() || m_publisher.Connected())) {
            m_publisher.Publish(m_topics.event, m_spoolEvents.front(), false);
            m_spoolEvents.pop_front();
        }
    }

private:
    // The latest sample on PREFIX/last (retained), unless it is there already.
    void PublishLast() {
        if (m_lastSample.empty() || m_lastSample == m_lastSent) {
            return;
        }
        m_publisher.PublishState(m_topics.last, m_lastSample);
        m_lastSent = m_lastSample;
        m_lastSentAt = std::chrono::steady_clock::now();
    }

    const CliContext& m_context;
    MqttPublisher& m_publisher;
    PublishTopics m_topics;
    std::string m_lastSample;  // the latest good one
    std::string m_lastSent;    // on PREFIX/last
    std::chrono::steady_clock::time_point m_lastSentAt{};
    std::string m_spoolTrouble;
    std::deque<std::string> m_spoolEvents;  // not yet given to the publisher
    bool m_lost = false;
    bool m_haveSettings = false;
    std::vector<ParamReading> m_settings;
};

}  // namespace

int RunPublish(const CliContext& context) {
    if (!context.line.arguments.empty()) {
        return context.UsageError("'publish' takes no arguments");
    }
    const std::optional<DeviceSession::Settings> settings = context.SessionSettings();
    if (!settings) {
        return context.Report(context.WrongPortError());
    }
    PublishSetup setup;
    if (CliOutcome failure = MakeSetup(context, setup)) {
        return failure->exitStatus == kExitUsage ? context.UsageError(failure->text)
                                                 : context.Report(*failure);
    }
    if (CliOutcome failure = CheckBrokerHost(setup.mqtt.broker)) {
        return context.Report(*failure);
    }
    MqttPublisher publisher(setup.mqtt,
                            [&context](const std::string& text) { ReportAt(context, text); });
    if (PublishOutcome failure = publisher.Start()) {
        return context.Report(ToCliError(*failure));
    }
    const PublishTopics topics(setup.topicPrefix);
    // The vehicle's entry in the fleet's index, so that vexlo fleet learns its name through a
    // small subscription on any broker (FleetIndex.h).
    if (const std::optional<std::string> entry = FleetIndexTopic(setup.topicPrefix)) {
        publisher.PublishState(*entry, std::string(kFleetIndexPayload));
    }
    // Remote profiles, when asked for: the keys are read before anything is sent, and the
    // subscription is the publisher's one (made on every connection).
    std::unique_ptr<ProfileApplier> profiles;
    if (!context.line.acceptProfiles.empty()) {
        ProfileApplier::Settings profileSettings;
        if (const std::string failure =
                ReadOrderPublicKeys(context.line.acceptProfiles, profileSettings.keys);
            !failure.empty()) {
            return context.Report(CliError{kExitFailure, "--accept-profiles " + failure});
        }
        profileSettings.vehicle = setup.topicPrefix;
        profileSettings.stateFolder =
            JoinPath(setup.mqtt.spoolDir, setup.mqtt.clientId + ".profile");
        profileSettings.maxWritesPerDay = context.line.maxWritesPerDay;
        profiles = std::make_unique<ProfileApplier>(
            std::move(profileSettings),
            // What it retains (what it accepts, the result) is the vehicle's state: kept, never
            // dropped, and sent again on every connection.
            [&publisher](const std::string& topic, const std::string& payload, bool retained) {
                if (retained) {
                    publisher.PublishState(topic, payload);
                } else {
                    publisher.Publish(topic, payload, false);
                }
            },
            topics.event);
        publisher.Subscribe(ProfileTopics(setup.topicPrefix).order, kMaxOrderBytes,
                            [&profiles](const MqttPublisher::Received& message) {
                                profiles->Offer(message.payload, message.size);
                            });
    }
    if (profiles) {
        if (const std::string failure = profiles->Start(); !failure.empty()) {
            ReportAt(context, "remote profiles: every order is refused: " + failure);
        }
    }
    ControllerReport report(context, publisher, topics);
    PublishOutcome fatal;
    // Runs the broker's side while the controller's side waits. Samples dropped from a full
    // spool are told once the broker is back (the spool keeps the count until then) and has
    // made room, so that the event itself pushes no sample out.
    const WaitTick tick = [&] {
        if (!fatal) {
            fatal = publisher.Service();
        }
        report.SpoolState();
        if (profiles) {
            profiles->Tick();
        }
        if (publisher.Connected() && !publisher.SpoolFull()) {
            if (const long dropped = publisher.TakeDropped(); dropped > 0) {
                publisher.Publish(
                    topics.event,
                    EventPayload(TimeStampNow(), "samples dropped", CountDetails(dropped)), false);
            }
        }
        return !fatal;
    };

    // Connects to the controller, waiting for it as long as it takes; false when the command ends.
    std::unique_ptr<DeviceSession> session;
    const auto connectController = [&](CliOutcome failure) {
        for (;;) {
            if (!failure) {
                if (!(failure = report.Identified(*session))) {
                    return true;
                }
            }
            if (failure->interrupted) {
                return false;
            }
            report.Lost(failure->text);
            ReportAt(context, failure->text);
            ReportAt(context, kReconnectingText);
            session.reset();  // closes the port before it is opened again
            if (!(session = ConnectAgain(context, *settings, failure->text, tick))) {
                return false;
            }
            failure.reset();
        }
    };

    session = std::make_unique<DeviceSession>(*settings);
    tick();
    bool running = connectController(session->Connect());
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(context.line.intervalSeconds));
    auto nextPoll = std::chrono::steady_clock::now();
    long samples = 0;
    // The work of remote profiles with the controller; false when the command ends.
    const auto RunProfiles = [&] {
        // Between the writes of an order the readings go on: a sample whenever one is due.
        const auto between = [&] {
            tick();
            if (std::chrono::steady_clock::now() >= nextPoll) {
                std::vector<std::string> sample;
                if (!ReadSample(*session, sample)) {
                    report.Sample(sample);
                    ++samples;
                }
                nextPoll = std::max(nextPoll + period, std::chrono::steady_clock::now());
            }
        };
        bool changed = false;
        CliOutcome failure = profiles->Run(*session, report.Settings(), between, changed);
        tick();  // the result goes to the broker now, not after what follows
        if (failure) {
            const bool going = connectController(std::move(failure));
            nextPoll = std::chrono::steady_clock::now();
            return going;
        }
        // The settings as the controller holds them now, and the change as an event.
        return changed ? connectController(std::nullopt) : true;
    };
    while (running && (context.line.count == 0 || samples < context.line.count)) {
        // An order wakes the wait: it runs at once, the sample when it falls due.
        SleepUntil(nextPoll, context.interrupted,
                   [&] { return tick() && !(profiles && profiles->HasWork()); });
        if (Interrupted(context) || !tick()) {
            break;
        }
        if (profiles && profiles->HasWork() && std::chrono::steady_clock::now() < nextPoll) {
            running = RunProfiles();
            continue;
        }
        std::vector<std::string> row;
        if (CliOutcome failure = ReadSample(*session, row)) {
            running = connectController(std::move(failure));
            nextPoll = std::chrono::steady_clock::now();
            continue;
        }
        report.Sample(row);
        ++samples;
        nextPoll = std::max(nextPoll + period, std::chrono::steady_clock::now());
        if (profiles && profiles->HasWork()) {
            running = RunProfiles();
        }
    }
    session.reset();
    if (!fatal) {
        report.Ending();
        // A run that was stopped (Ctrl-C, the service's Stop, the system shutting down) does not
        // wait for an attempt to reach the broker that is under way: with the broker away it
        // would cost the whole bound (on Windows a refused connection goes unseen until the
        // attempt's time limit), and a refused login or TLS check then changes nothing.
        fatal = publisher.Stop(kStopBound, !Interrupted(context));
    }
    if (fatal) {
        return context.Report(ToCliError(*fatal));
    }
    // A run of --count N is a script's: it learns that its samples have not reached the broker
    // yet. A run that was stopped (the service, Ctrl-C) ends as asked.
    if (const long waiting = publisher.Pending();
        context.line.count > 0 && !Interrupted(context) && waiting > 0) {
        return context.Report(CliError{
            kExitSpoolWaiting, std::to_string(waiting) +
                                   (waiting == 1 ? " message waits" : " messages wait") +
                                   " in the spool " + PrintableUtf8(publisher.SpoolPath()) +
                                   " for the broker: the next run with the same --topic and "
                                   "--spool sends them"});
    }
    return kExitOk;
}

}  // namespace vexlo
