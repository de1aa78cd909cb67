#include "publish/secret.h"

namespace quorel::publish {

Secret& Secret::operator=(const Secret& other)
{
    if (this != &other) {
        wipe();
        text_ = other.text_;
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

void Secret::wipe() noexcept
{
    // Volatile writes: the compiler may not drop them as dead stores.
    text_.resize(text_.capacity());
    volatile char* p = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i)
        p[i] = 0;
    text_.clear();
}

}  // namespace quorel::publish
