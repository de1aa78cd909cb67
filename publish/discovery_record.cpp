// The publisher's Home Assistant discovery: the context of its configs,
// publishing them, and the record of what stands on the broker (so that a
// former station name's entities, or all of them once discovery is off,
// are removed).
#include <filesystem>

#include "base/files.h"
#include "base/strings.h"
#include "publish/publisher.h"

namespace quorel::publish {

DiscoveryContext MqttPublisher::discoveryContext(const std::string& base) const
{
    DiscoveryContext c;
    c.baseTopic = base;
    c.station = base.substr(base.rfind('/') + 1);
    c.model = identityKnown_ ? identity_.id : std::string();
    c.softwareVersion = settings_.softwareVersion;
    c.language = settings_.language;
    c.intervalSeconds = settings_.mqtt.intervalSeconds;
    return c;
}

void MqttPublisher::publishDiscovery(DiscoveryMessage message)
{
    const bool added = discoveryTopics_.insert(message.topic).second;
    staleTopics_.erase(message.topic);
    enqueueState(message.topic, std::move(message.payload));
    if (added)
        writeDiscoveryRecord();  // before it can reach the broker
}

std::string DefaultDiscoveryRecordPath()
{
    return DataFolder() + "/mqtt-discovery";
}

// What an earlier run (or an earlier station name) left on the broker:
// read before this run publishes its own.
void MqttPublisher::loadDiscoveryRecord()
{
    if (settings_.discoveryRecord.empty())
        return;
    const FileRead record = ReadBounded(settings_.discoveryRecord, kMaxDiscoveryRecord);
    if (!record.ok)
        return;
    std::size_t pos = 0;
    while (pos < record.data.size()) {
        const auto end = record.data.find('\n', pos);
        const std::string_view line =
            Trim(std::string_view(record.data).substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? record.data.size() : end + 1;
        if (IsDiscoveryTopic(line))
            staleTopics_.insert(std::string(line));
    }
}

// What this run does not publish goes: an empty retained message removes
// the entity from Home Assistant.
void MqttPublisher::removeStaleDiscovery()
{
    for (const auto& topic : staleTopics_) {
        {
            std::lock_guard lock(mutex_);
            retained_.erase(topic);
        }
        enqueue(Message{Kind::State, topic, std::string(), true});
    }
}

void MqttPublisher::writeDiscoveryRecord()
{
    if (settings_.discoveryRecord.empty())
        return;
    std::string text;
    for (const auto* topics : {&discoveryTopics_, &staleTopics_})
        for (const auto& topic : *topics)
            text += topic + "\n";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(settings_.discoveryRecord).parent_path(), ignored);
    WriteWhole(settings_.discoveryRecord, text);
}

// Once the removals have reached the broker they leave the record.
void MqttPublisher::settleDiscoveryRecord()
{
    if (staleTopics_.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        if (!connected_ || !queue_.empty() || inflight_ != 0)
            return;
    }
    staleTopics_.clear();
    writeDiscoveryRecord();
}

}  // namespace quorel::publish
