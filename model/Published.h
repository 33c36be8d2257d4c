#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace oskeltra {

// A token that ends a subscription when destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept
        : cancel(std::exchange(other.cancel, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        reset();
        cancel = std::exchange(other.cancel, {});
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (cancel)
            std::exchange(cancel, {})();
    }

private:
    std::function<void()> cancel;
};

// A list of callbacks; subscribers may come and go while it is being sent.
template <typename... Args> class Signal {
public:
    Signal()
        : subscribers(std::make_shared<Subscribers>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void(const Args&...)> fn) {
        auto id = subscribers->next++;
        subscribers->map.emplace(id, std::move(fn));
        std::weak_ptr<Subscribers> weak = subscribers;
        return Subscription([weak, id] {
            if (auto s = weak.lock())
                s->map.erase(id);
        });
    }

    void send(const Args&... args) const {
        auto copy = subscribers->map; // a slot may unsubscribe itself
        for (auto& [id, fn] : copy)
            if (subscribers->map.count(id))
                fn(args...);
    }

private:
    struct Subscribers {
        std::size_t next = 0;
        std::map<std::size_t, std::function<void(const Args&...)>> map;
    };
    std::shared_ptr<Subscribers> subscribers;
};

// The model's change notifier: fires before every assignment to a published property.
using ChangeNotifier = Signal<>;

// A published property: each assignment first sends the owner's will-change signal (also
// for an equal value), then stores, then sends the new value on its own change stream.
template <typename T> class Published {
public:
    Published(ChangeNotifier& willChange, T initial)
        : willChange(willChange)
        , value(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value; }
    const T& operator*() const { return value; }
    const T* operator->() const { return &value; }

    void set(T next) {
        willChange.send();
        value = std::move(next);
        changes.send(value);
    }
    Published& operator=(T next) {
        set(std::move(next));
        return *this;
    }

    // Every assignment, in order, with the value stored.
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> fn) {
        return changes.subscribe(std::move(fn));
    }

private:
    ChangeNotifier& willChange;
    T value;
    Signal<T> changes;
};

} // namespace oskeltra
