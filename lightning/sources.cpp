#include "lightning/sources.h"

#include <algorithm>

#include <QProcess>
#include <QStringList>

#include "base/files.h"
#include "base/strings.h"
#include "lightning/texts.h"

namespace quorel::lightning {
namespace {

// Splits `buffer` at line ends into `lines`; a line past the bound is
// dropped whole (marked tooLong once), the rest of it skipped.
void SplitLines(std::string& buffer, bool& skipping, std::deque<SourceLine>& lines)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t end = buffer.find('\n', start);
        if (end == std::string::npos) break;
        std::string_view line(buffer.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (skipping) skipping = false;
        else if (line.size() > kMaxMessageBytes) lines.push_back({{}, true});
        else if (!Trim(line).empty()) lines.push_back({std::string(line), false});
        start = end + 1;
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxMessageBytes) {
        if (!skipping) lines.push_back({{}, true});
        skipping = true;
        buffer.clear();
    }
}

}  // namespace

// ---- MQTT ----

MqttSource::MqttSource(mqtt::BrokerSettings broker, std::string filter)
    : broker_(std::move(broker)), filter_(std::move(filter))
{
}

MqttSource::~MqttSource() { client_.stop(); }

void MqttSource::start(const HostTime&)
{
    // The password goes to the client, which wipes its copy.
    setUp_ = client_.start(broker_, {filter_, kMaxMessageBytes, "quorel-lightning"});
    broker_.password.assign(broker_.password.size(), '\0');
    broker_.password.clear();
}

void MqttSource::take(const HostTime&, std::size_t max, std::vector<SourceLine>& lines)
{
    for (mqtt::RawMessage& m : client_.take(max)) lines.push_back({std::move(m.payload), m.tooLarge});
}

SourceFailure MqttSource::failure() const
{
    if (!setUp_) return {Fault::ClientSetup, {}};
    switch (client_.state()) {
    case mqtt::ClientState::Error: return {Fault::BrokerUnreachable, {}};
    case mqtt::ClientState::Disconnected: return {Fault::BrokerLost, {}};
    default: return {};
    }
}

void MqttSource::stop() { client_.stop(); }

// ---- an adapter program ----

CommandSource::CommandSource(std::vector<std::string> command) : command_(std::move(command)) {}

CommandSource::~CommandSource() { stop(); }

bool CommandSource::running() const { return process_ != nullptr && process_->state() != QProcess::NotRunning; }

void CommandSource::start(const HostTime& now) { launch(now); }

void CommandSource::launch(const HostTime& now)
{
    process_ = std::make_unique<QProcess>();
    ended_ = false;
    waitingRestart_ = false;
    failure_ = {};
    out_.clear();
    err_.clear();
    skipping_ = false;
    QProcess* process = process_.get();
    QObject::connect(process, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
        ended_ = true;
        endedHow_ = {Fault::AdapterEnded, status == QProcess::CrashExit ? std::string("signal") : std::to_string(code)};
    });
    QObject::connect(process, &QProcess::errorOccurred, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        ended_ = true;
        endedHow_ = {Fault::AdapterNotStarted, Shown(process->errorString().toStdString())};
    });
    QStringList arguments;
    for (std::size_t i = 1; i < command_.size(); ++i) arguments << QString::fromStdString(command_[i]);
    ++starts_;
    startedNs_ = now.monotonicNs;
    process->start(QString::fromStdString(command_.front()), arguments, QIODevice::ReadOnly);
}

void CommandSource::readOutput(std::size_t max, std::vector<SourceLine>& lines)
{
    if (process_ != nullptr) {
        // Read as it comes, so a long line is cut off before it is held.
        while (process_->bytesAvailable() > 0 && ready_.size() < max) {
            out_ += process_->read(static_cast<qint64>(kMaxMessageBytes)).toStdString();
            SplitLines(out_, skipping_, ready_);
        }
    }
    while (!ready_.empty() && lines.size() < max) {
        lines.push_back(std::move(ready_.front()));
        ready_.pop_front();
    }
}

void CommandSource::rollNotes(const HostTime& now)
{
    if (now.monotonicNs - notesWindowNs_ < 60'000'000'000LL) return;
    if (notesLeftOut_ > 0) {
        notes_.emplace_back();
        leftOut_.push_back(notesLeftOut_);
    }
    notesWindowNs_ = now.monotonicNs;
    notesInWindow_ = 0;
    notesLeftOut_ = 0;
}

void CommandSource::note(const HostTime& now, std::string line)
{
    rollNotes(now);
    if (notesInWindow_ < kNotesPerMinute) {
        ++notesInWindow_;
        notes_.push_back(Shown(line));
        leftOut_.push_back(0);
    } else {
        ++notesLeftOut_;
    }
}

void CommandSource::readErrors(const HostTime& now)
{
    if (process_ == nullptr) return;
    process_->setReadChannel(QProcess::StandardError);
    while (process_->bytesAvailable() > 0) {
        err_ += process_->read(4096).toStdString();
        std::size_t end = 0;
        while ((end = err_.find('\n')) != std::string::npos) {
            std::string line = err_.substr(0, end);
            err_.erase(0, end + 1);
            if (!Trim(line).empty()) note(now, std::move(line));
        }
        if (err_.size() > 4096) {
            note(now, err_);
            err_.clear();
        }
    }
    process_->setReadChannel(QProcess::StandardOutput);
}

void CommandSource::take(const HostTime& now, std::size_t max, std::vector<SourceLine>& lines)
{
    readErrors(now);
    rollNotes(now);
    readOutput(max, lines);
    if (ended_ && ready_.empty() && (process_ == nullptr || process_->bytesAvailable() == 0)) {
        ended_ = false;
        // A run of a minute or more was a good one: the back-off starts over.
        const bool longRun = now.monotonicNs - startedNs_ >= kLongRunNs;
        restartDelayNs_ = longRun || restartDelayNs_ == 0 ? kFirstRestartNs
                                                           : std::min(restartDelayNs_ * 2, kLastRestartNs);
        restartAtNs_ = now.monotonicNs + restartDelayNs_;
        waitingRestart_ = true;
        if (!out_.empty() && !skipping_) lines.push_back({out_, out_.size() > kMaxMessageBytes});
        out_.clear();
        // "how;seconds": FaultText puts both in their place.
        failure_ = endedHow_;
        failure_.detail += ";" + std::to_string(restartDelayNs_ / 1'000'000'000);
        process_.reset();
        return;
    }
    if (waitingRestart_ && now.monotonicNs >= restartAtNs_) launch(now);
}

std::vector<std::string> CommandSource::takeNotes(int lang)
{
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < notes_.size(); ++i)
        notes.push_back(leftOut_[i] > 0 ? NotesLeftOutLine(leftOut_[i], lang) : AdapterNoteLine(notes_[i], lang));
    notes_.clear();
    leftOut_.clear();
    return notes;
}

void CommandSource::stop()
{
    if (process_ == nullptr) return;
    process_->disconnect();
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(2000);
    }
    process_.reset();
}

// ---- a replayed file ----

void FileSource::start(const HostTime&)
{
    const FileRead file = ReadBounded(path_, kMaxReplayFile);
    if (!file.ok) {
        failure_ = {Fault::FileUnreadable,
                    Shown(path_) + ": " + (file.missing ? "no such file" : file.tooLarge ? "larger than 64 MiB" : file.reason)};
        return;
    }
    std::string text = file.data + "\n";
    std::deque<SourceLine> lines;
    bool skipping = false;
    SplitLines(text, skipping, lines);
    lines_.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

void FileSource::take(const HostTime&, std::size_t, std::vector<SourceLine>& lines)
{
    // All at once, in order, whatever the bound of a pass.
    for (SourceLine& line : lines_) lines.push_back(std::move(line));
    lines_.clear();
}

}  // namespace quorel::lightning
