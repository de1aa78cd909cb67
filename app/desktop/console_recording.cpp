#include "app/desktop/console_recording.h"

using namespace quorel;

StationRecorders::StationRecorders(history::Store& store, std::function<bool(const std::string&)> isLocal)
    : store_(store), isLocal_(std::move(isLocal)), group_(store)
{
}

StationRecorders::~StationRecorders() { closeAll(NowHostTime()); }

void StationRecorders::stationConnected(const std::string& station, const Identity& identity)
{
    if (isLocal_ && isLocal_(station)) return;  // recorded by the program's own recorder
    // Two stations answering with the same identity (simulators do) are
    // kept apart by the station's name; the store keeps which had it first.
    Identity recorded = identity;
    const std::string kept = store_.stationInstrument(station, identity.id);
    if (!kept.empty()) {
        recorded.id = kept;
    } else {
        for (const auto& [other, e] : entries_)
            if (other != station && e->open && e->key == identity.id) recorded.id = identity.id + " @ " + station;
    }
    auto& entry = entries_[station];
    if (!entry) {
        entry = std::make_unique<Entry>();
        entry->recorder = std::make_unique<history::Recorder>(store_, group_);
        entry->bus.subscribe(entry->recorder.get());
    }
    if (entry->open) entry->bus.closed(identity.time);
    entry->open = true;
    entry->key = recorded.id;
    entry->bus.connected(recorded);
}

void StationRecorders::stationReading(const std::string& station, const Reading& reading)
{
    auto it = entries_.find(station);
    if (it == entries_.end() || !it->second->open) return;
    it->second->bus.reading(reading);
}

void StationRecorders::stationClosed(const std::string& station, const HostTime& time)
{
    auto it = entries_.find(station);
    if (it == entries_.end() || !it->second->open) return;
    it->second->open = false;
    it->second->bus.closed(time);
}

void StationRecorders::stationLinkLost(const std::string& station, const LinkLoss& loss)
{
    auto it = entries_.find(station);
    if (it == entries_.end() || !it->second->open) return;
    it->second->open = false;
    it->second->bus.linkLost(loss);
}

void StationRecorders::pass() { group_.pass(); }

void StationRecorders::closeAll(const HostTime& time)
{
    group_.flush();  // one commit for all, before each session ends
    for (auto& [station, entry] : entries_) {
        if (entry->open) entry->bus.closed(time);
        entry->open = false;
    }
}

std::size_t StationRecorders::recording() const
{
    std::size_t n = 0;
    for (const auto& [station, entry] : entries_) n += entry->open ? 1 : 0;
    return n;
}

std::string StationRecorders::message(int lang) const
{
    for (const auto& [station, entry] : entries_)
        if (entry->recorder->state() == history::RecorderState::Stopped)
            return station + ": " + entry->recorder->message(lang);
    return {};
}
