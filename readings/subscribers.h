// A list of subscribers, called in the order they were added. Adding or
// removing one while a call goes round takes effect with the next call: the
// round walks a copy and skips whoever was removed meanwhile. One thread.
#pragma once

#include <algorithm>
#include <vector>

namespace quorel {

template <typename Subscriber>
class Subscribers {
public:
    void add(Subscriber* subscriber)
    {
        if (subscriber != nullptr && !contains(subscriber)) list_.push_back(subscriber);
    }
    void remove(Subscriber* subscriber) { list_.erase(std::remove(list_.begin(), list_.end(), subscriber), list_.end()); }
    bool empty() const { return list_.empty(); }
    bool contains(const Subscriber* subscriber) const
    {
        return std::find(list_.begin(), list_.end(), subscriber) != list_.end();
    }

    // call(subscriber&) for each.
    template <typename Call>
    void deliver(Call call) const
    {
        const std::vector<Subscriber*> round = list_;
        for (Subscriber* subscriber : round) {
            if (contains(subscriber)) call(*subscriber);
        }
    }

private:
    std::vector<Subscriber*> list_;
};

}  // namespace quorel
