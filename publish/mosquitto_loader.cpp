// libmosquitto, loaded when the program first starts an MQTT client rather
// than at its own start: the library brings OpenSSL with it (about 1.8 MiB
// resident), which a desktop that neither publishes nor opens the site
// console never needs. The functions the program calls are defined here
// with libmosquitto's own declarations and forward to the library; the call
// sites stay as they are.
//
// Should the library be missing, mosquitto_lib_init and mosquitto_new fail
// as on any other error, and no other function is reached without a client.
#include "publish/mosquitto_loader.h"

#include <mosquitto.h>

#include <dlfcn.h>

#include <cerrno>

namespace {

#define QUOREL_MOSQUITTO_FUNCTIONS(X)                                                                            \
    X(mosquitto_lib_init) X(mosquitto_new) X(mosquitto_destroy) X(mosquitto_int_option)                         \
    X(mosquitto_connect_callback_set) X(mosquitto_disconnect_callback_set) X(mosquitto_publish_callback_set)    \
    X(mosquitto_message_callback_set) X(mosquitto_log_callback_set) X(mosquitto_will_set)                       \
    X(mosquitto_username_pw_set) X(mosquitto_tls_set) X(mosquitto_tls_opts_set) X(mosquitto_reconnect_delay_set) \
    X(mosquitto_max_inflight_messages_set) X(mosquitto_loop_start) X(mosquitto_loop_stop)                      \
    X(mosquitto_connect_async) X(mosquitto_disconnect) X(mosquitto_publish) X(mosquitto_subscribe)

struct Library {
#define QUOREL_POINTER(name) decltype(&::name) name = nullptr;
    QUOREL_MOSQUITTO_FUNCTIONS(QUOREL_POINTER)
#undef QUOREL_POINTER
};

// Every function or none: a library without one of them is not used.
Library Load()
{
    Library library;
    void* handle = dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return library;
    bool complete = true;
#define QUOREL_RESOLVE(name)                                                      \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
    complete = complete && library.name != nullptr;
    QUOREL_MOSQUITTO_FUNCTIONS(QUOREL_RESOLVE)
#undef QUOREL_RESOLVE
    if (!complete) {
        dlclose(handle);
        return {};
    }
    // Stays loaded until the program ends.
    return library;
}

// Loaded once, by whichever thread asks first; read-only afterwards.
const Library& Get()
{
    static const Library library = Load();
    return library;
}

}  // namespace

namespace quorel::publish {

bool LoadMosquitto() { return Get().mosquitto_lib_init != nullptr; }

}  // namespace quorel::publish

extern "C" {

int mosquitto_lib_init()
{
    const auto f = Get().mosquitto_lib_init;
    return f != nullptr ? f() : MOSQ_ERR_NOT_SUPPORTED;
}

mosquitto* mosquitto_new(const char* id, bool clean_session, void* obj)
{
    const auto f = Get().mosquitto_new;
    if (f == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return f(id, clean_session, obj);
}

// The rest take a client, which only a loaded library made.
#define QUOREL_FORWARD(result, name, parameters, arguments) \
    result name parameters { return Get().name arguments; }

QUOREL_FORWARD(void, mosquitto_destroy, (mosquitto * mosq), (mosq))
QUOREL_FORWARD(int, mosquitto_int_option, (mosquitto * mosq, mosq_opt_t option, int value), (mosq, option, value))
QUOREL_FORWARD(void, mosquitto_connect_callback_set, (mosquitto * mosq, void (*on)(mosquitto*, void*, int)),
               (mosq, on))
QUOREL_FORWARD(void, mosquitto_disconnect_callback_set, (mosquitto * mosq, void (*on)(mosquitto*, void*, int)),
               (mosq, on))
QUOREL_FORWARD(void, mosquitto_publish_callback_set, (mosquitto * mosq, void (*on)(mosquitto*, void*, int)),
               (mosq, on))
QUOREL_FORWARD(void, mosquitto_message_callback_set,
               (mosquitto * mosq, void (*on)(mosquitto*, void*, const mosquitto_message*)), (mosq, on))
QUOREL_FORWARD(void, mosquitto_log_callback_set, (mosquitto * mosq, void (*on)(mosquitto*, void*, int, const char*)),
               (mosq, on))
QUOREL_FORWARD(int, mosquitto_will_set,
               (mosquitto * mosq, const char* topic, int payloadlen, const void* payload, int qos, bool retain),
               (mosq, topic, payloadlen, payload, qos, retain))
QUOREL_FORWARD(int, mosquitto_username_pw_set, (mosquitto * mosq, const char* username, const char* password),
               (mosq, username, password))
QUOREL_FORWARD(int, mosquitto_tls_set,
               (mosquitto * mosq, const char* cafile, const char* capath, const char* certfile, const char* keyfile,
                int (*pw_callback)(char* buf, int size, int rwflag, void* userdata)),
               (mosq, cafile, capath, certfile, keyfile, pw_callback))
QUOREL_FORWARD(int, mosquitto_tls_opts_set, (mosquitto * mosq, int cert_reqs, const char* tls_version, const char* ciphers),
               (mosq, cert_reqs, tls_version, ciphers))
QUOREL_FORWARD(int, mosquitto_reconnect_delay_set,
               (mosquitto * mosq, unsigned int delay, unsigned int delay_max, bool exponential),
               (mosq, delay, delay_max, exponential))
QUOREL_FORWARD(int, mosquitto_max_inflight_messages_set, (mosquitto * mosq, unsigned int max), (mosq, max))
QUOREL_FORWARD(int, mosquitto_loop_start, (mosquitto * mosq), (mosq))
QUOREL_FORWARD(int, mosquitto_loop_stop, (mosquitto * mosq, bool force), (mosq, force))
QUOREL_FORWARD(int, mosquitto_connect_async, (mosquitto * mosq, const char* host, int port, int keepalive),
               (mosq, host, port, keepalive))
QUOREL_FORWARD(int, mosquitto_disconnect, (mosquitto * mosq), (mosq))
QUOREL_FORWARD(int, mosquitto_publish,
               (mosquitto * mosq, int* mid, const char* topic, int payloadlen, const void* payload, int qos, bool retain),
               (mosq, mid, topic, payloadlen, payload, qos, retain))
QUOREL_FORWARD(int, mosquitto_subscribe, (mosquitto * mosq, int* mid, const char* sub, int qos), (mosq, mid, sub, qos))

#undef QUOREL_FORWARD

}  // extern "C"
