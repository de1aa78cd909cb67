// A password held in memory: wiped when it goes, never printed. There is
// deliberately no stream operator and no implicit conversion to text.
#pragma once

#include <string>
#include <string_view>

namespace quorel::publish {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text) : text_(text) {}
    Secret(const Secret& other) : text_(other.text_) {}
    Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { wipe(); }

    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    // For the one place that hands it to the broker connection or the store.
    const std::string& reveal() const { return text_; }
    void wipe() noexcept;

    friend bool operator==(const Secret& a, const Secret& b) { return a.text_ == b.text_; }

private:
    std::string text_;
};

}  // namespace quorel::publish
