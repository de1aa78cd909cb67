#include "notify/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

#include "base/text.h"

namespace quorel::notify {
namespace {

struct Curl {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) init = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_cleanup) cleanup = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFree = nullptr;
};

Curl Load()
{
    Curl curl;
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return curl;
    bool complete = true;
    auto resolve = [&](auto& pointer, const char* name) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(handle, name));
        complete = complete && pointer != nullptr;
    };
    resolve(curl.globalInit, "curl_global_init");
    resolve(curl.init, "curl_easy_init");
    resolve(curl.setopt, "curl_easy_setopt");
    resolve(curl.perform, "curl_easy_perform");
    resolve(curl.getinfo, "curl_easy_getinfo");
    resolve(curl.cleanup, "curl_easy_cleanup");
    resolve(curl.slistAppend, "curl_slist_append");
    resolve(curl.slistFree, "curl_slist_free_all");
    // Once, before any thread uses it: curl_global_init is not thread-safe.
    if (!complete || curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        dlclose(handle);
        return {};
    }
    return curl;
}

const Curl& Get()
{
    static const Curl curl = Load();
    return curl;
}

// The answer's body is not needed; at most this much is read.
constexpr std::size_t kMaxAnswer = 64 * 1024;

std::size_t Discard(char*, std::size_t size, std::size_t count, void* read)
{
    auto& total = *static_cast<std::size_t*>(read);
    total += size * count;
    return total > kMaxAnswer ? 0 : size * count;
}

int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

HttpFailure FailureOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return HttpFailure::HostNotFound;
    case CURLE_COULDNT_CONNECT: return HttpFailure::NotReachable;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: return HttpFailure::Tls;
    default: return HttpFailure::Other;
    }
}

}  // namespace

bool LoadCurl() { return Get().init != nullptr; }

HttpResult Send(const HttpPost& post)
{
    const Curl& c = Get();
    HttpResult result;
    if (c.init == nullptr) {
        result.failure = HttpFailure::NoLibrary;
        return result;
    }
    CURL* curl = c.init();
    if (curl == nullptr) {
        result.failure = HttpFailure::Other;
        return result;
    }
    curl_slist* headers = nullptr;
    for (const auto& header : post.headers) headers = c.slistAppend(headers, header.c_str());
    std::size_t answered = 0;
    c.setopt(curl, CURLOPT_URL, post.url.c_str());
    c.setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    c.setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.setopt(curl, CURLOPT_POST, 1L);
    c.setopt(curl, CURLOPT_POSTFIELDS, post.body.data());
    c.setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    c.setopt(curl, CURLOPT_HTTPHEADER, headers);
    c.setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, post.connectTimeoutMs);
    c.setopt(curl, CURLOPT_TIMEOUT_MS, post.totalTimeoutMs);
    c.setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    c.setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    c.setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    c.setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    c.setopt(curl, CURLOPT_WRITEDATA, &answered);
    if (post.cancel != nullptr) {
        c.setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
        c.setopt(curl, CURLOPT_XFERINFODATA, post.cancel);
        c.setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    // The system's store stays (the CA folder compiled into libcurl); the
    // file is added.
    if (!post.caFile.empty()) c.setopt(curl, CURLOPT_CAINFO, post.caFile.c_str());
    const CURLcode code = c.perform(curl);
    long status = 0;
    c.getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status > 0)) result.failure = FailureOf(code);
    else if (status < 200 || status > 299) result.failure = HttpFailure::Refused;
    c.cleanup(curl);
    c.slistFree(headers);
    return result;
}

std::string FailureText(const HttpResult& result, int lang)
{
    static const LocalText texts[] = {
        {{"zugestellt", "delivered", "remis"}},
        {{"libcurl fehlt", "libcurl is missing", "libcurl manque"}},
        {{"Rechner nicht gefunden", "host not found", "hôte introuvable"}},
        {{"Server nicht erreichbar", "server not reachable", "serveur injoignable"}},
        {{"Zeitüberschreitung", "timed out", "délai dépassé"}},
        {{"TLS fehlgeschlagen (Zertifikat oder Rechnername)", "TLS failed (certificate or host name)",
          "échec TLS (certificat ou nom d'hôte)"}},
        {{"Server antwortete %1", "server answered %1", "le serveur a répondu %1"}},
        {{"Senden fehlgeschlagen", "sending failed", "échec de l'envoi"}},
    };
    return Fill(texts[static_cast<int>(result.failure)].Or(lang), {std::to_string(result.status)});
}

}  // namespace quorel::notify
