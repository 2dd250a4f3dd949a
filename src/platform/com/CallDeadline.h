// The deadline of the call a server thread is serving, as its client set
// it, so that what the call waits for (a database connection) waits no
// longer than the client does.
#pragma once

#include <chrono>
#include <optional>

using TCallClock = std::chrono::system_clock;

// None outside a call, or for a call without a deadline.
std::optional<TCallClock::time_point> CurrentCallDeadline();

class TCallDeadlineScope {
public:
    explicit TCallDeadlineScope(TCallClock::time_point deadline);
    ~TCallDeadlineScope();
    TCallDeadlineScope(const TCallDeadlineScope&) = delete;
    TCallDeadlineScope& operator=(const TCallDeadlineScope&) = delete;

private:
    std::optional<TCallClock::time_point> FPrevious;
};
