/*
 * Collects callback reports in one shared record: each add overload appends through push under the
 * mutex and wakes the waiters, which test their condition on that same record.
 */
#include "journal.h"

namespace site {

Journal& Journal::get() {
    static Journal* const journal = new Journal();  // the SDK's threads may outlive main's locals
    return *journal;
}

template <class T>
void Journal::push(std::vector<T>& into, T item) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        into.push_back(std::move(item));
    }
    // Wakes all waiters, since each may wait for a different condition.
    changed_.notify_all();
}

void Journal::add(Connection c) {
    push(record_.connections, std::move(c));
}
void Journal::add(Contact c) {
    push(record_.contacts, std::move(c));
}
void Journal::add(Found f) {
    push(record_.found, std::move(f));
}
void Journal::add(Business b) {
    push(record_.business, std::move(b));
}
void Journal::add(LogLine l) {
    push(record_.log, std::move(l));
}

bool Journal::waitFor(const std::function<bool(const Record&)>& pred,
                      std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting too, so an item that came earlier counts; after a
    // timeout its last result is returned.
    return changed_.wait_for(lock, timeout, [&] { return pred(record_); });
}

}  // namespace site
