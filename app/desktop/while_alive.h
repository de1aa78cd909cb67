// A callback that may answer after its owner stopped (a menu action, a
// dialog's OK, a password lookup, a file dialog): it runs only while the
// owner still exists, and then does nothing.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

// `call` takes the owner (T&, with the signal's arguments or without them)
// or the owner's shared pointer. Arguments the call does not take (a
// click's `checked`) are dropped.
template <typename T, typename Call>
auto WhileAlive(const std::shared_ptr<T>& owner, Call call)
{
    return [alive = std::weak_ptr<T>(owner), call](auto&&... args) {
        const std::shared_ptr<T> live = alive.lock();
        if (live == nullptr) return;
        if constexpr (std::is_invocable_v<Call, T&, decltype(args)...>)
            call(*live, std::forward<decltype(args)>(args)...);
        else if constexpr (std::is_invocable_v<Call, T&>)
            call(*live);
        else
            call(live);
    };
}
