// Where the desktop keeps the broker password: an asynchronous store, so a
// secret service that asks the user or is slow to answer never blocks the
// program. The implementation over the desktop's secret store is in
// publish/keychain/ (its own library: the station service does without).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "publish/config.h"
#include "publish/secret.h"

namespace quorel::publish {

class PasswordStore {
public:
    // `password` is empty when none is stored; `error` is empty on success
    // and otherwise a message in the store's language.
    using ReadDone = std::function<void(std::optional<Secret> password, std::string error)>;
    using WriteDone = std::function<void(std::string error)>;

    virtual ~PasswordStore() = default;
    // Each callback is called exactly once, later, on the thread that runs
    // the Qt event loop.
    virtual void readPassword(const std::string& account, ReadDone done) = 0;
    virtual void writePassword(const std::string& account, const Secret& password, WriteDone done) = 0;
    virtual void removePassword(const std::string& account, WriteDone done) = 0;
};

// The store's entry for one broker login: mqtt://USER@HOST:PORT.
std::string PasswordAccount(const MqttConfig& config);

}  // namespace quorel::publish
