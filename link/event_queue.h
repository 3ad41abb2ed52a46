#pragma once
// The road from the link thread to the GUI thread: an unbounded FIFO whose
// post never blocks for long and whose take never waits.

#include "link/json.h"
#include <deque>
#include <mutex>
#include <optional>

namespace vesk {

struct Event {
    enum class Kind { Conn, Msg };
    Kind kind = Kind::Msg;
    bool up = false;     // Conn: true when a connection opened
    JValue message;      // Msg: the parsed frame, whatever its JSON kind
};

class EventQueue {
public:
    void post(Event e)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(e));
    }
    std::optional<Event> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty()) return std::nullopt;
        Event e = std::move(m_items.front());
        m_items.pop_front();
        return e;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Event> m_items;
};

} // namespace vesk
