// Keeps the event-log records of the last complete read of the instrument's
// log, for its CSV export (EventLogCsv).
#pragma once

#include "readings/readings.h"

#include <vector>

namespace quorel::history {

class EventLogCollector : public ReadingsSink {
public:
    // The instrument's ring holds 240 records; anything beyond a generous
    // bound is dropped.
    static constexpr std::size_t kMaxRecords = 1000;

    void onEventLogStarted() override
    {
        reading_.clear();
        collecting_ = true;
    }
    void onEventRecord(const EventRecord& record) override
    {
        if (collecting_ && reading_.size() < kMaxRecords) reading_.push_back(record);
    }
    void onEventLogFinished() override
    {
        if (!collecting_) return;
        collecting_ = false;
        records_ = std::move(reading_);
        reading_.clear();
    }
    // A read cut short by the link keeps the previous complete log.
    void onLinkLost(const LinkLoss&) override { collecting_ = false; }
    void onClosed(const HostTime&) override { collecting_ = false; }

    // The last complete log, newest record first as read.
    const std::vector<EventRecord>& records() const { return records_; }

private:
    bool collecting_ = false;
    std::vector<EventRecord> reading_;
    std::vector<EventRecord> records_;
};

}  // namespace quorel::history
