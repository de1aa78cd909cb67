// The remote stations' readings in the local history: per station a stream
// of readings, as the local instrument has, with a history recorder on it,
// writing to the same store under the station's instrument identity. The
// trend window, the CSV export and the alarm log then serve a remote
// station as they serve the local one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "console/site.h"
#include "history/recorder.h"
#include "history/store.h"
#include "readings/readings.h"

class StationRecorders : public quorel::console::StationStreamListener {
public:
    // `isLocal` tells the station this program publishes itself: its own
    // recorder has its readings already.
    StationRecorders(quorel::history::Store& store, std::function<bool(const std::string& station)> isLocal);
    ~StationRecorders() override;

    void stationConnected(const std::string& station, const quorel::Identity& identity) override;
    void stationReading(const std::string& station, const quorel::Reading& reading) override;
    void stationClosed(const std::string& station, const quorel::HostTime& time) override;
    void stationLinkLost(const std::string& station, const quorel::LinkLoss& loss) override;

    // After each pass of the console: once a second, one commit for every
    // station's readings.
    void pass();
    // Ends every session (the program stops or the console is switched off).
    void closeAll(const quorel::HostTime& time);
    std::size_t recording() const;
    // Empty while every station records; else the first stopped station and
    // why ("south: …"), in `lang`.
    std::string message(int lang) const;

private:
    struct Entry {
        quorel::ReadingsBus bus;
        std::unique_ptr<quorel::history::Recorder> recorder;
        bool open = false;
        std::string key;  // the identity recorded under
    };
    quorel::history::Store& store_;
    std::function<bool(const std::string&)> isLocal_;
    quorel::history::RecorderGroup group_;  // outlives the recorders
    std::map<std::string, std::unique_ptr<Entry>> entries_;
};
