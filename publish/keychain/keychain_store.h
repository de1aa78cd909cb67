// The broker password in the desktop's secret store (Secret Service or
// KWallet through QtKeychain). Never falls back to a plain file.
#pragma once

#include "publish/password_store.h"

namespace quorel::publish {

class KeychainPasswordStore : public PasswordStore {
public:
    explicit KeychainPasswordStore(int language, std::string service = "Quorel");
    void readPassword(const std::string& account, ReadDone done) override;
    void writePassword(const std::string& account, const Secret& password, WriteDone done) override;
    void removePassword(const std::string& account, WriteDone done) override;

private:
    int language_;
    std::string service_;
};

}  // namespace quorel::publish
