#include "evaluation/evaluation.h"

#include <QFileInfo>

#include <algorithm>

#include "base/strings.h"
#include "console/site_storm.h"

namespace quorel::evaluation {

namespace {

bool IsCsv(const std::string& path) { return path.size() > 4 && Lower(path.substr(path.size() - 4)) == ".csv"; }

}  // namespace

// ---- the evaluation ----

// Hands each event to every configuration's rule, in order. (The bus's
// guard against subscribers leaving mid-round costs a copy per reading;
// these never leave.)
// With a network, its flashes go to the warning levels first, each when it
// arrived, up to the reading's time, and the levels are ticked each second
// as the programs tick them: one clock for both.
struct FanOut final : ReadingsSink {
    std::vector<ReadingsSink*> sinks;
    const std::vector<NetworkFlash>* network = nullptr;
    std::vector<alarms::LevelWarningRule*> levels;
    std::size_t next = 0;
    bool started = false;
    std::int64_t tickedUtcMs = 0;

    void onConnected(const Identity& v) override { for (ReadingsSink* s : sinks) s->onConnected(v); }
    void onReading(const Reading& v) override
    {
        if (network) deliverNetwork(v.time.utcMs);
        for (ReadingsSink* s : sinks) s->onReading(v);
    }
    void deliverNetwork(std::int64_t utcMs)
    {
        constexpr std::int64_t kTickMs = 1000;
        const std::vector<NetworkFlash>& all = *network;
        if (!started) {
            // The cells need the flashes of the minutes before the first reading.
            started = true;
            const std::int64_t fromNs = (utcMs - kLeadInMs) * 1'000'000;
            next = static_cast<std::size_t>(
                std::lower_bound(all.begin(), all.end(), fromNs,
                                 [](const NetworkFlash& f, std::int64_t ns) { return f.receivedUtcNs < ns; }) -
                all.begin());
            for (alarms::LevelWarningRule* l : levels) l->onFeedStatus({FeedState::Live, utcMs, {}});
            tickedUtcMs = utcMs;
        }
        for (; next < all.size() && all[next].receivedUtcNs <= utcMs * 1'000'000; ++next)
            for (alarms::LevelWarningRule* l : levels) l->onNetworkFlash(all[next]);
        if (utcMs - tickedUtcMs >= kTickMs) {
            tickedUtcMs = utcMs;
            for (alarms::LevelWarningRule* l : levels) l->tick(history::ReplayTime(utcMs));
        }
    }
    static constexpr std::int64_t kLeadInMs = 20 * 60'000;
    void onClosed(const HostTime& v) override { for (ReadingsSink* s : sinks) s->onClosed(v); }
    void onLinkLost(const LinkLoss& v) override { for (ReadingsSink* s : sinks) s->onLinkLost(v); }
};

// The stations of a site and what their engines gave, per configuration,
// until the database's last instrument is done.
struct Evaluation::SiteBuffer {
    std::string input;
    std::vector<std::string> stations;  // the identities with a position
    std::vector<alarms::Span> covered;
    std::vector<std::vector<alarms::WarningInterval>> intervals;
    std::vector<std::vector<alarms::Flash>> flashes;

    bool has(const std::string& identity) const
    {
        return std::find(stations.begin(), stations.end(), identity) != stations.end();
    }
};

namespace {

// The levels the network's own flashes give the site, as the console
// derives them: each station's flashes reported to one SiteStorm in time
// order and the storm ticked each second, as the console ticks it, from
// the first flash until the last has left the track's span; the level
// sampled at each tick.
std::vector<alarms::WarningInterval> NetworkIntervals(std::vector<alarms::Flash> flashes,
                                                      const std::map<std::string, alarms::GeoPoint>& positions,
                                                      alarms::GeoPoint centre, double radiusKm)
{
    std::vector<alarms::WarningInterval> out;
    if (flashes.empty()) return out;
    std::stable_sort(flashes.begin(), flashes.end(),
                     [](const alarms::Flash& a, const alarms::Flash& b) { return a.utcMs < b.utcMs; });
    console::SiteStorm storm(radiusKm);
    // The open stretch of each level (index 1 and 2).
    std::optional<alarms::WarningInterval> open[3];
    const auto sample = [&](std::int64_t now) {
        const int level = storm.networkLevel();
        for (int l = 1; l <= 2; ++l) {
            if (level >= l && !open[l]) open[l] = alarms::WarningInterval{now, now, l, "site", storm.networkReason()};
            if (level < l && open[l]) {
                open[l]->endUtcMs = now;
                out.push_back(*open[l]);
                open[l].reset();
            }
        }
    };
    constexpr std::int64_t kTickMs = 1000;
    std::int64_t now = flashes.front().utcMs;
    std::size_t next = 0;
    while (next < flashes.size() || now <= flashes.back().utcMs + console::SiteStorm::kTrackSpanMs + kTickMs) {
        // A quiet stretch with nothing left in the storm's spans: on to the
        // next flash.
        if (next > 0 && next < flashes.size() &&
            now > flashes[next - 1].utcMs + console::SiteStorm::kTrackSpanMs + kTickMs)
            now = std::max(now, flashes[next].utcMs);
        for (; next < flashes.size() && flashes[next].utcMs <= now; ++next) {
            const alarms::Flash& f = flashes[next];
            const auto at = positions.find(f.instrument);
            console::FlashReport report{f.instrument, std::nullopt, f.utcMs, f.stepKvPerM};
            if (at != positions.end())
                report.position = console::ToPlane(at->second.latitude, at->second.longitude, centre.latitude,
                                                   centre.longitude);
            storm.report(report);
        }
        storm.tick(now);
        sample(now);
        now += kTickMs;
    }
    for (int l = 1; l <= 2; ++l)
        if (open[l]) {
            open[l]->endUtcMs = now;
            out.push_back(*open[l]);
        }
    return out;
}

// The merged spans of `level` with the reasons of what made them, scoped
// to the site.
std::vector<alarms::WarningInterval> SiteSpans(const std::vector<alarms::WarningInterval>& intervals, int level)
{
    std::vector<alarms::WarningInterval> out;
    for (const alarms::Span& span : alarms::MergeWarnings(intervals, level)) {
        std::vector<std::string> reasons;
        for (const alarms::WarningInterval& w : intervals)
            if (w.level >= level && w.startUtcMs <= span.endUtcMs && w.endUtcMs >= span.startUtcMs &&
                !w.reason.empty() && std::find(reasons.begin(), reasons.end(), w.reason) == reasons.end())
                reasons.push_back(w.reason);
        std::string reason;
        for (const std::string& r : reasons) reason += (reason.empty() ? "" : "+") + r;
        out.push_back({span.startUtcMs, span.endUtcMs, level, "site", reason});
    }
    return out;
}

}  // namespace

struct Evaluation::Current {
    std::unique_ptr<history::ReplaySource> source;
    FanOut bus;
    // Per configuration: its threshold alarms and its warning levels.
    std::vector<std::unique_ptr<alarms::AlarmWarningRule>> rules;
    std::vector<std::unique_ptr<alarms::LevelWarningRule>> levels;
};

Evaluation::Evaluation(Setup setup) : setup_(std::move(setup))
{
    if (setup_.configs.empty()) setup_.configs.push_back(Configuration{"defaults", {}, {}, {}, {}});
    if (setup_.flashes)
        std::sort(setup_.flashes->begin(), setup_.flashes->end(),
                  [](const alarms::ReferenceFlash& a, const alarms::ReferenceFlash& b) { return a.utcMs < b.utcMs; });
    for (const Configuration& c : setup_.configs) {
        ConfigResult r;
        r.name = c.name;
        results_.push_back(std::move(r));
    }
}

Evaluation::~Evaluation() = default;

bool Evaluation::openNext()
{
    while (!current_) {
        if (pending_.empty()) {
            database_.reset();
            if (input_ >= setup_.inputs.size()) return false;
            const std::string& path = setup_.inputs[input_++];
            history::ReplayError error;
            if (IsCsv(path)) {
                auto source = history::OpenCsvReplay(path, &error);
                if (!source) {
                    error_ = error;
                    return false;
                }
                current_ = std::make_unique<Current>();
                current_->source = std::move(source);
            } else {
                database_ = history::DatabaseReplay::open(path, &error);
                if (!database_) {
                    error_ = error;
                    return false;
                }
                pending_ = database_->instruments();
                std::reverse(pending_.begin(), pending_.end());
                site_.reset();
                std::vector<std::string> placed;
                for (const std::string& identity : pending_)
                    if (setup_.positions.count(identity)) placed.push_back(identity);
                if (placed.size() >= 2) {
                    site_ = std::make_unique<SiteBuffer>();
                    site_->input = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
                    site_->stations = std::move(placed);
                    site_->intervals.resize(setup_.configs.size());
                    site_->flashes.resize(setup_.configs.size());
                }
                continue;
            }
        } else {
            current_ = std::make_unique<Current>();
            current_->source = database_->replay(pending_.back());
            pending_.pop_back();
        }
        const std::string& identity = current_->source->identity();
        if (setup_.network) current_->bus.network = &*setup_.network;
        for (const Configuration& c : setup_.configs) {
            current_->rules.push_back(std::make_unique<alarms::AlarmWarningRule>(c.alarms, identity));
            current_->bus.sinks.push_back(current_->rules.back().get());
            alarms::WarningConfig warning = c.warning;
            if (setup_.network) {
                const auto at = setup_.positions.find(identity);
                warning.position = at != setup_.positions.end() ? at->second : setup_.site;
            }
            current_->levels.push_back(std::make_unique<alarms::LevelWarningRule>(warning, identity));
            current_->bus.levels.push_back(current_->levels.back().get());
            current_->levels.back()->keepFlashes(setup_.keepFlashes ||
                                                 (site_ && site_->has(current_->source->identity())));
            current_->bus.sinks.push_back(current_->levels.back().get());
        }
    }
    return true;
}

void Evaluation::finishInstrument()
{
    const history::ReplaySource& source = *current_->source;
    const std::string& identity = source.identity();
    std::vector<alarms::Span> covered;
    for (const auto& [from, to] : source.covered()) covered.push_back({from, to});
    const bool inSite = site_ && site_->has(identity);
    if (inSite) site_->covered.insert(site_->covered.end(), covered.begin(), covered.end());

    // The flashes in this instrument's target area while its readings cover it.
    std::vector<std::int64_t> flashes;
    if (setup_.flashes) {
        const auto where = setup_.positions.find(identity);
        const alarms::GeoPoint at = where != setup_.positions.end() ? where->second : setup_.site;
        const auto& all = *setup_.flashes;
        for (const alarms::Span& span : covered) {
            auto it = std::lower_bound(all.begin(), all.end(), span.startUtcMs,
                                       [](const alarms::ReferenceFlash& f, std::int64_t t) { return f.utcMs < t; });
            for (; it != all.end() && it->utcMs <= span.endUtcMs; ++it)
                if (alarms::DistanceKm(at, it->at) <= setup_.radiusKm) flashes.push_back(it->utcMs);
        }
    }

    for (std::size_t c = 0; c < current_->rules.size(); ++c) {
        // The warning people are told of: the warning's level 2 and the
        // threshold alarms that warn of lightning, merged; the watch apart.
        alarms::AlarmWarningRule& rule = *current_->rules[c];
        alarms::LevelWarningRule& levels = *current_->levels[c];
        const HostTime end = history::ReplayTime(source.lastUtcMs());
        rule.finish(end);
        levels.finish(end);
        std::vector<alarms::WarningInterval> intervals = rule.takeIntervals();
        std::vector<alarms::WarningInterval> levelIntervals = levels.takeIntervals();
        intervals.insert(intervals.end(), levelIntervals.begin(), levelIntervals.end());
        std::stable_sort(intervals.begin(), intervals.end(),
                         [](const alarms::WarningInterval& a, const alarms::WarningInterval& b) {
                             return a.startUtcMs < b.startUtcMs;
                         });
        results_[c].watchTotal.add(alarms::Score(alarms::MergeWarnings(intervals, 1), flashes, covered));
        InstrumentResult r{identity, alarms::Score(alarms::MergeWarnings(intervals), flashes, covered)};
        results_[c].total.add(r.tally);
        results_[c].instruments.push_back(std::move(r));
        results_[c].intervals.insert(results_[c].intervals.end(), intervals.begin(), intervals.end());
        if (setup_.keepFlashes)
            results_[c].flashes.insert(results_[c].flashes.end(), levels.flashes().begin(), levels.flashes().end());
        if (inSite) {
            site_->intervals[c].insert(site_->intervals[c].end(), intervals.begin(), intervals.end());
            site_->flashes[c].insert(site_->flashes[c].end(), levels.flashes().begin(), levels.flashes().end());
        }
    }
    current_.reset();
    if (site_ && pending_.empty()) finishSite();
}

void Evaluation::finishSite()
{
    const std::unique_ptr<SiteBuffer> site = std::move(site_);
    const std::vector<alarms::Span> covered = alarms::MergeSpans(std::move(site->covered));
    // The ground flashes in the target area round the site's centre while
    // any of its stations had readings.
    std::vector<std::int64_t> flashes;
    if (setup_.flashes) {
        for (const alarms::ReferenceFlash& f : *setup_.flashes) {
            const bool within = std::any_of(covered.begin(), covered.end(), [&](const alarms::Span& c) {
                return f.utcMs >= c.startUtcMs && f.utcMs <= c.endUtcMs;
            });
            if (within && alarms::DistanceKm(setup_.site, f.at) <= setup_.radiusKm) flashes.push_back(f.utcMs);
        }
    }
    for (std::size_t c = 0; c < setup_.configs.size(); ++c) {
        // The site's level: the highest of its stations', raised by the
        // flashes the network places.
        std::vector<alarms::WarningInterval> intervals = std::move(site->intervals[c]);
        if (setup_.configs[c].warning.enabled) {
            const std::vector<alarms::WarningInterval> network = NetworkIntervals(
                std::move(site->flashes[c]), setup_.positions, setup_.site, setup_.configs[c].warning.radiusKm);
            intervals.insert(intervals.end(), network.begin(), network.end());
        }
        SiteResult r{site->input, static_cast<int>(site->stations.size()),
                     alarms::Score(alarms::MergeWarnings(intervals), flashes, covered)};
        results_[c].siteTotal.add(r.tally);
        results_[c].siteWatchTotal.add(alarms::Score(alarms::MergeWarnings(intervals, 1), flashes, covered));
        results_[c].sites.push_back(std::move(r));
        for (int level : {1, 2}) {
            const std::vector<alarms::WarningInterval> spans = SiteSpans(intervals, level);
            results_[c].intervals.insert(results_[c].intervals.end(), spans.begin(), spans.end());
        }
    }
}

Evaluation::Status Evaluation::step(int maxReadings)
{
    if (status_ != Status::Running) return status_;
    if (setup_.inputs.empty() && setup_.network) {
        runNetworkAlone();
        status_ = Status::Done;
        return status_;
    }
    if (!openNext()) {
        status_ = error_ ? Status::Failed : Status::Done;
        return status_;
    }
    const std::int64_t before = current_->source->readings();
    const bool more = current_->source->step(current_->bus, maxReadings);
    readings_ += current_->source->readings() - before;
    if (const auto error = current_->source->error()) {
        error_ = error;
        current_.reset();
        status_ = Status::Failed;
        return status_;
    }
    if (!more) finishInstrument();
    return status_;
}

Evaluation::Status Evaluation::run()
{
    while (step() == Status::Running) {
    }
    return status_;
}

double Evaluation::progress() const
{
    if (status_ != Status::Running) return 1.0;
    if (setup_.inputs.empty()) return 0.0;
    double within = 0;
    if (input_ > 0) {
        // The open input: its instruments done, and the one under way.
        const double share = current_ ? current_->source->progress() : 0.0;
        if (database_ && !database_->instruments().empty()) {
            const double count = static_cast<double>(database_->instruments().size());
            within = (count - static_cast<double>(pending_.size()) - (current_ ? 1 : 0) + share) / count;
        } else {
            within = share;
        }
        return std::clamp((static_cast<double>(input_ - 1) + within) / static_cast<double>(setup_.inputs.size()), 0.0,
                          1.0);
    }
    return 0.0;
}

void Evaluation::runNetworkAlone()
{
    const std::vector<NetworkFlash>& all = *setup_.network;
    if (all.empty()) return;
    const std::int64_t first = all.front().receivedUtcNs / 1'000'000, last = all.back().receivedUtcNs / 1'000'000;
    const std::vector<alarms::Span> covered{{first, last}};
    std::vector<std::int64_t> flashes;
    if (setup_.flashes)
        for (const alarms::ReferenceFlash& f : *setup_.flashes)
            if (f.utcMs >= first && f.utcMs <= last && alarms::DistanceKm(setup_.site, f.at) <= setup_.radiusKm)
                flashes.push_back(f.utcMs);
    constexpr std::int64_t kTickMs = 1000;
    for (std::size_t c = 0; c < setup_.configs.size(); ++c) {
        alarms::WarningConfig warning = setup_.configs[c].warning;
        warning.position = setup_.site;
        alarms::LevelWarningRule rule(warning, "network");
        rule.onFeedStatus({FeedState::Live, first, {}});
        // Ticked each second from each flash on, until the next, or until the
        // dwell and the cells' span after the last one have surely passed.
        const auto quietMs = static_cast<std::int64_t>((warning.dwellMinutes + 25) * 60'000);
        std::int64_t end = first;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::int64_t at = all[i].receivedUtcNs / 1'000'000;
            rule.onNetworkFlash(all[i]);
            const std::int64_t until =
                std::min(i + 1 < all.size() ? all[i + 1].receivedUtcNs / 1'000'000 : at + quietMs, at + quietMs);
            for (std::int64_t t = at + kTickMs; t < until; t += kTickMs) rule.tick(history::ReplayTime(t));
            end = std::max(end, until);
        }
        rule.finish(history::ReplayTime(end));
        const std::vector<alarms::WarningInterval> intervals = rule.takeIntervals();
        results_[c].watchTotal.add(alarms::Score(alarms::MergeWarnings(intervals, 1), flashes, covered));
        InstrumentResult r{"network", alarms::Score(alarms::MergeWarnings(intervals), flashes, covered)};
        results_[c].total.add(r.tally);
        results_[c].instruments.push_back(std::move(r));
        results_[c].intervals.insert(results_[c].intervals.end(), intervals.begin(), intervals.end());
    }
}

}  // namespace quorel::evaluation
