#include "notify/notifier.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/text.h"

namespace quorel::notify {
namespace {

const LocalText kWebhookName{{"Webhook %1", "webhook %1", "webhook %1"}};
const LocalText kFailingText{{"Benachrichtigung %1 (%2) gestört: %3", "notification %1 (%2) failing: %3",
                              "notification %1 (%2) en échec : %3"}};
const LocalText kRecoveredText{{"Benachrichtigung %1 (%2) stellt wieder zu", "notification %1 (%2) delivers again",
                                "notification %1 (%2) remet de nouveau"}};
const LocalText kDroppedText{{"Benachrichtigung %1: Warteschlange voll, die ältesten Nachrichten werden verworfen",
                              "notification %1: queue full, the oldest messages are dropped",
                              "notification %1 : file pleine, les messages les plus anciens sont abandonnés"}};

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t SystemMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void Wipe(std::string& text)
{
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

Token& Token::operator=(const Token& other)
{
    if (this != &other) {
        Wipe(text_);
        text_ = other.text_;
    }
    return *this;
}

Token::~Token() { Wipe(text_); }

Notifier::Notifier(NotifySettings settings, Token token, NotifierOptions options)
    : settings_(std::move(settings)), token_(std::move(token)), options_(std::move(options))
{
    if (settings_.ntfy) {
        Channel channel;
        channel.ntfy = true;
        channel.post.url = settings_.ntfy->root.text;
        channel.state.channel = "ntfy";
        channel.state.shownUrl = ShownUrl(settings_.ntfy->root);
        channels_.push_back(std::move(channel));
    }
    for (std::size_t i = 0; i < settings_.webhooks.size(); ++i) {
        Channel channel;
        channel.post.url = settings_.webhooks[i].text;
        channel.state.channel = Fill(kWebhookName.Or(options_.lang), {std::to_string(i + 1)});
        channel.state.shownUrl = ShownUrl(settings_.webhooks[i]);
        channels_.push_back(std::move(channel));
    }
    for (auto& channel : channels_) {
        channel.post.caFile = settings_.caFile;
        channel.post.connectTimeoutMs = options_.connectTimeoutMs;
        channel.post.totalTimeoutMs = options_.totalTimeoutMs;
        channel.post.cancel = &cancel_;
    }
    lastHeartbeatMs_ = nowMono();
    if (!channels_.empty()) LoadCurl();
    // One thread per channel: a webhook that hangs never holds up the push.
    for (std::size_t i = 0; i < channels_.size(); ++i) threads_.emplace_back([this, i] { run(i); });
}

Notifier::~Notifier()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cancel_ = true;
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

std::int64_t Notifier::nowMono() const { return options_.monotonicMs ? options_.monotonicMs() : SteadyMs(); }
std::int64_t Notifier::nowUtc() const { return options_.utcMs ? options_.utcMs() : SystemMs(); }

HttpPost Notifier::postFor(const Channel& channel, const NotifyEvent& event) const
{
    HttpPost post = channel.post;
    post.headers.push_back("Content-Type: application/json");
    if (channel.ntfy) {
        post.body = NtfyBody(event, settings_.ntfy->topic, options_.lang);
        if (!token_.empty()) post.headers.push_back("Authorization: Bearer " + token_.reveal());
    } else {
        post.body = WebhookBody(event);
    }
    return post;
}

void Notifier::enqueueLocked(std::size_t index, const NotifyEvent& event)
{
    Channel& channel = channels_[index];
    if (channel.queue.size() >= options_.maxQueue && !channel.queue.empty()) {
        // The one being sent stays; the oldest waiting one goes.
        const std::size_t oldest = channel.sending ? 1 : 0;
        if (oldest < channel.queue.size()) {
            channel.queue.erase(channel.queue.begin() + static_cast<std::ptrdiff_t>(oldest));
            ++channel.state.dropped;
        }
    }
    channel.queue.push_back(Item{event, nextId_++});
}

void Notifier::submit(NotifyEvent event)
{
    if (!settings_.sends(event.kind) || channels_.empty()) return;
    if (event.station.empty()) event.station = options_.station;
    if (event.timeUtcMs == 0) event.timeUtcMs = nowUtc();
    if (event.text.empty()) event.text = Describe(event, options_.lang);
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < channels_.size(); ++i) enqueueLocked(i, event);
    }
    wake_.notify_all();
}

void Notifier::run(std::size_t index)
{
    std::unique_lock lock(mutex_);
    Channel& channel = channels_[index];
    while (!stopping_) {
        const std::int64_t now = nowMono();
        if (channel.queue.empty() || channel.dueMs > now) {
            settled_.notify_all();
            if (channel.queue.empty()) wake_.wait(lock);
            else wake_.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(channel.dueMs - now, 1000)));
            continue;
        }
        const std::uint64_t id = channel.queue.front().id;
        HttpPost post = postFor(channel, channel.queue.front().event);
        channel.sending = true;
        lock.unlock();
        const HttpResult result = Send(post);
        for (auto& header : post.headers) Wipe(header);
        lock.lock();
        channel.sending = false;
        const std::int64_t utc = nowUtc();
        if (result.delivered()) {
            if (!channel.queue.empty() && channel.queue.front().id == id) channel.queue.pop_front();
            channel.retryMs = 0;
            channel.dueMs = 0;
            if (channel.state.failing || channel.state.sinceUtcMs == 0) {
                channel.state.failing = false;
                channel.state.sinceUtcMs = utc;
                channel.state.error.clear();
            }
        } else {
            channel.retryMs = channel.retryMs == 0 ? options_.firstRetryMs
                                                   : std::min(channel.retryMs * 2, options_.maxRetryMs);
            channel.dueMs = nowMono() + channel.retryMs;
            if (!channel.state.failing) {
                channel.state.failing = true;
                channel.state.sinceUtcMs = utc;
            }
            channel.state.error = FailureText(result, options_.lang);
        }
        settled_.notify_all();
    }
}

void Notifier::wake() { wake_.notify_all(); }

bool Notifier::settledLocked() const
{
    const std::int64_t now = nowMono();
    for (const auto& channel : channels_)
        if (channel.sending || (!channel.queue.empty() && channel.dueMs <= now)) return false;
    return true;
}

bool Notifier::waitSettled(long timeoutMs)
{
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return settledLocked(); });
}

std::vector<ChannelState> Notifier::states() const
{
    std::lock_guard lock(mutex_);
    std::vector<ChannelState> states;
    for (const auto& channel : channels_) {
        states.push_back(channel.state);
        states.back().queued = channel.queue.size();
    }
    return states;
}

std::vector<ChannelChange> Notifier::pass()
{
    const std::int64_t now = nowMono();
    if (settings_.heartbeatHours > 0 &&
        now - lastHeartbeatMs_ >= std::int64_t{settings_.heartbeatHours} * 3600 * 1000) {
        lastHeartbeatMs_ = now;
        submit(MakeEvent(EventKind::Heartbeat));
    }
    std::vector<ChannelChange> changes;
    std::vector<NotifyEvent> tell;
    std::vector<std::size_t> tellExcept;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            Channel& channel = channels_[i];
            const ChannelState& state = channel.state;
            const std::string name = state.channel;
            if (state.dropped > channel.droppedBefore && !channel.saidDropped) {
                channel.saidDropped = true;
                changes.push_back({i, true, Fill(kDroppedText.Or(options_.lang), {name})});
            }
            if (state.failing == channel.reportedFailing) continue;
            channel.reportedFailing = state.failing;
            if (state.failing) {
                changes.push_back({i, true, Fill(kFailingText.Or(options_.lang), {name, state.shownUrl, state.error})});
                tell.push_back(MakeEvent(EventKind::DeliveryFailed, name + " (" + state.shownUrl + "): " + state.error,
                                         state.sinceUtcMs));
                tellExcept.push_back(i);
            } else {
                channel.saidDropped = false;
                channel.droppedBefore = state.dropped;
                changes.push_back({i, false, Fill(kRecoveredText.Or(options_.lang), {name, state.shownUrl})});
                tell.push_back(MakeEvent(EventKind::DeliveryRecovered, name + " (" + state.shownUrl + ")", state.sinceUtcMs));
                tellExcept.push_back(channels_.size());
            }
        }
    }
    // A failing channel hears of its own failure once it is back (the
    // recovery); the others hear of it at once.
    for (std::size_t k = 0; k < tell.size(); ++k) {
        NotifyEvent& event = tell[k];
        if (!settings_.sends(event.kind)) continue;
        event.station = options_.station;
        event.timeUtcMs = nowUtc();
        event.text = Describe(event, options_.lang);
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < channels_.size(); ++i)
            if (i != tellExcept[k]) enqueueLocked(i, event);
    }
    if (!tell.empty()) wake_.notify_all();
    return changes;
}

std::string Notifier::deliveryJson() const
{
    std::string out = "{\"time\":" + JsonString(IsoUtc(nowUtc())) + ",\"channels\":[";
    bool first = true;
    for (const auto& state : states()) {
        if (!first) out += ',';
        first = false;
        out += "{\"channel\":" + JsonString(state.channel);
        out += ",\"state\":" + std::string(state.failing ? "\"failing\"" : "\"ok\"");
        out += ",\"since\":" + (state.sinceUtcMs > 0 ? JsonString(IsoUtc(state.sinceUtcMs)) : std::string("null"));
        out += ",\"error\":" + (state.error.empty() ? std::string("null") : JsonString(state.error));
        out += ",\"dropped\":" + std::to_string(state.dropped) + "}";
    }
    return out + "]}";
}

std::vector<ChannelState> SendTest(const NotifySettings& settings, const Token& token, const NotifierOptions& options)
{
    NotifierOptions once = options;
    Notifier notifier(settings, token, once);
    // Test messages are never dropped: the queue holds one each.
    notifier.submit(MakeEvent(EventKind::Test));
    notifier.waitSettled(std::numeric_limits<int>::max() / 2);
    return notifier.states();
}

}  // namespace quorel::notify
