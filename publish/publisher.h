// Publishes the readings stream to an MQTT broker (3.1.1 or 5) through
// libmosquitto, whose network loop runs on its own thread.
//
// Topics under BASE = <prefix>/<station>:
//   BASE/readings    one JSON body per interval (QoS 1)
//   BASE/alarms      the alarm states (retained)
//   BASE/status      "online" / "offline" (retained; "offline" is the last will)
//   BASE/instrument  the instrument's link: connected, closed, linkLost (retained)
//   BASE/identity    the instrument's identity (retained)
//   BASE/settings    the instrument's settings (retained)
//   BASE/location    where the station stands, when configured (retained)
//   BASE/warning     the lightning warning's level (retained)
//   BASE/flashes     each flash found in the field readings
//   BASE/lightning   the lightning network's feed, when one is set (retained)
// and, when asked for, Home Assistant discovery configs (retained).
//
// The poll step is never held up: onReading only adds to the interval's
// aggregate and once per interval puts one message in a bounded queue. The
// queue is handed to the client only while connected, a few messages at a
// time; the locks shared with the network thread are held for queue
// operations only, never around a network call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "publish/config.h"
#include "publish/payload.h"
#include "base/shared.h"
#include "publish/secret.h"
#include "readings/readings.h"

struct mosquitto;

namespace quorel::publish {

enum class MqttState { Disabled, Connecting, Connected, Disconnected, Error };

enum class MqttProblem {
    None,
    WaitingForName,  // the station's name comes from the instrument, not read yet
    BadConfig,
    HostNotFound,
    Unreachable,     // connection refused or timed out: retrying
    ConnectionLost,  // retrying
    AuthRefused,     // bad user name or password
    NotAuthorized,
    TlsFailure,      // certificate check or handshake failed
    ProtocolRefused, // the broker does not speak the chosen protocol version
    ClientError,
};

struct PublisherStatus {
    MqttState state = MqttState::Disabled;
    MqttProblem problem = MqttProblem::None;
    std::uint64_t droppedReadings = 0;  // readings messages dropped while waiting
    std::uint64_t droppedAlarms = 0;    // only past kMaxQueuedAlarms waiting alarm changes
    std::size_t queued = 0;             // messages waiting for the broker
};

// "MQTT: connected", "MQTT: broker not reachable, retrying", ... for the
// main panel.
std::string StatusText(const PublisherStatus& status, int language);

struct PublisherSettings {
    MqttConfig mqtt;  // passed through CheckMqttConfig
    Secret password;
    std::size_t maxQueuedReadings = 600;  // 10 minutes at 1 s
    std::string clientId;                 // empty: quorel-<station>-<pid>
    std::string softwareVersion;          // for the Home Assistant device
    int language = ::language;            // of the Home Assistant entities' names
    // A file recording the discovery configs that may stand on the broker,
    // so those of a former station name, or all after discovery is turned
    // off, are removed on the next start. Empty: no record.
    std::string discoveryRecord;
    int keepAliveSeconds = 30;
    int reconnectMinSeconds = 1;
    int reconnectMaxSeconds = 60;
    std::optional<StationLocation> location;  // published retained as BASE/location
};

inline constexpr std::size_t kMaxQueuedAlarms = 4096;
inline constexpr std::size_t kMaxDiscoveryRecord = 16 * 1024;

// $XDG_DATA_HOME/Kelmo/Quorel/mqtt-discovery (default ~/.local/share/...).
std::string DefaultDiscoveryRecordPath();
inline constexpr std::size_t kMaxAlarmKeys = 64;

class MqttPublisher : public ReadingsSink {
public:
    explicit MqttPublisher(PublisherSettings settings);
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the client. It may wait on the name lookup of the broker's
    // host (the system resolver): call it at start-up or from a dialog,
    // not inside a poll step. Without a configured station name the
    // connection waits for the instrument's name (onSettings, else the
    // identity at the first reading).
    void start();
    // Publishes "offline", waits at most `waitMs` for the messages in
    // flight, disconnects and ends the network thread.
    void stop(int waitMs = 2000);

    void onConnected(const Identity& identity) override;
    void onReading(const Reading& reading) override;
    void onSettings(const DeviceSettings& settings) override;
    void onClosed(const HostTime& time) override;
    void onLinkLost(const LinkLoss& loss) override;

    // The alarm engine's states after a change; never dropped while waiting.
    void publishAlarms(const std::vector<PublishedAlarm>& alarms);
    // The lightning warning's state (retained) and a flash (not retained;
    // waits like the alarm changes).
    void publishWarning(const PublishedWarning& warning);
    void publishFlash(const PublishedFlash& flash);

    // The lightning network's feed (LightningJson), retained like the states.
    void publishLightning(std::string body)
    {
        if (started_) enqueueState("lightning", std::move(body));
    }
    // The notification channels' states (a JSON body made by the caller),
    // retained under …/delivery; like the other states, only the latest waits.
    void publishDelivery(std::string body);

    PublisherStatus status() const;
    // <prefix>/<station>, empty until the station's name is known.
    std::string baseTopic() const;

private:
    enum class Kind { Reading, Alarm, State };
    struct Message {
        Kind kind;
        std::string topic;  // full topic
        std::string payload;
        bool retain;
    };

    void resolveStation(const std::string& name, const std::string& fallback);
    DiscoveryContext discoveryContext(const std::string& base) const;
    void publishDiscovery(DiscoveryMessage message);
    void loadDiscoveryRecord();
    void removeStaleDiscovery();
    void writeDiscoveryRecord();
    void settleDiscoveryRecord();
    void connectClient();
    void flushInterval();
    // The count of waiting messages of a bounded kind (under mutex_);
    // nullptr for the retained states, which keep only their latest body.
    std::size_t* waitingOf(Kind kind);
    void enqueue(Message message);
    void enqueueState(const std::string& topic, std::string payload);
    void pump();
    void pumpOnce();

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    PublisherSettings settings_;

    // Poll thread only.
    bool started_ = false;
    bool stopCalled_ = false;
    bool badConfig_ = false;
    ReadingAggregate aggregate_;
    Identity identity_;
    bool identityKnown_ = false;
    std::set<std::string> alarmKeys_;
    std::set<std::string> discoveryTopics_;  // published by this publisher
    std::set<std::string> staleTopics_;      // removals not yet known to be delivered
    mosquitto* mosq_ = nullptr;
    bool loopRunning_ = false;

    // Shared with the network thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::deque<Message> queue_;
    std::size_t queuedReadings_ = 0;
    std::size_t queuedAlarms_ = 0;
    std::map<std::string, Message> retained_;  // topic -> latest state, sent again on each connection
    std::string base_;
    bool connected_ = false;
    bool stopping_ = false;
    int inflight_ = 0;
    PublisherStatus status_;

    // Serialises handing messages to the client, keeping their order.
    std::mutex pumpMutex_;
    std::atomic<bool> pumpAgain_{false};
};

}  // namespace quorel::publish
