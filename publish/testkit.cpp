#include "publish/testkit.h"

#include <mosquitto.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorel::publish::testkit {

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

BrokerProcess::BrokerProcess(std::string folder) : folder_(std::move(folder)) {}

BrokerProcess::~BrokerProcess()
{
    stop();
}

bool BrokerProcess::start(int port, const std::string& extraConfig, std::vector<int> waitPorts)
{
    stop();
    const std::string config = folder_ + "/mosquitto.conf";
    {
        std::ofstream out(config, std::ios::trunc);
        out << "# generated for one test run\n";
        const std::string defaults[] = {
            "user root",  // keeps the test folder's files readable when run as root
            "persistence false",
            "log_dest file " + folder_ + "/mosquitto.log",
            "log_type error\nlog_type warning\nlog_type notice",
            "per_listener_settings false",
            "allow_anonymous true",
        };
        for (const auto& line : defaults) {
            const std::string key = line.substr(0, line.find(' ') + 1);
            if (extraConfig.rfind(key, 0) != 0 && extraConfig.find("\n" + key) == std::string::npos)
                out << line << "\n";
        }
        out << "listener " << port << " 127.0.0.1\n" << extraConfig << "\n";
    }
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Its own log goes to the file; keep the test's output clean.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execl(kMosquittoBroker, kMosquittoBroker, "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    if (waitPorts.empty())
        waitPorts.push_back(port);
    const bool up = WaitUntil(
        [&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;  // ended: reported below
            }
            for (int p : waitPorts)
                if (!Accepts(p))
                    return false;
            return true;
        },
        10000);
    return up && pid_ > 0;
}

void BrokerProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5000);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::string BrokerProcess::log() const
{
    std::ifstream in(folder_ + "/mosquitto.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Subscriber::Subscriber()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

Subscriber::~Subscriber()
{
    if (mosq_ != nullptr) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
}

bool Subscriber::connect(int port, const std::string& filter, int timeoutMs, const std::string& clientId,
                         bool persistent)
{
    mosq_ = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(), !persistent, this);
    if (mosq_ == nullptr)
        return false;
    mosquitto_message_callback_set(mosq_, &Subscriber::OnMessage);
    mosquitto_subscribe_callback_set(mosq_, &Subscriber::OnSubscribe);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
        return false;
    return WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return subscribed_;
        },
        timeoutMs);
}

std::vector<Received> Subscriber::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<Received> Subscriber::on(const std::string& topic) const
{
    std::vector<Received> out;
    for (auto& m : messages())
        if (m.topic == topic)
            out.push_back(m);
    return out;
}

bool Subscriber::waitFor(const std::function<bool(const std::vector<Received>&)>& condition, int timeoutMs) const
{
    return WaitUntil([&] { return condition(messages()); }, timeoutMs);
}

bool Subscriber::waitForPayload(const std::string& topic, const std::string& payload, int timeoutMs) const
{
    return waitFor(
        [&](const std::vector<Received>& all) {
            for (auto it = all.rbegin(); it != all.rend(); ++it)
                if (it->topic == topic)
                    return it->payload == payload;
            return false;
        },
        timeoutMs);
}

void Subscriber::clear()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}

void Subscriber::setListener(std::function<void(const Received&)> listener)
{
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* m)
{
    auto* s = static_cast<Subscriber*>(self);
    Received r{m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
               m->retain};
    std::lock_guard lock(s->mutex_);
    if (s->listener_)
        s->listener_(r);
    s->messages_.push_back(std::move(r));
}

void Subscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->subscribed_ = true;
}

}  // namespace quorel::publish::testkit
