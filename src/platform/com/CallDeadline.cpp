/*
 * Keeps the deadline per thread; scopes must end in reverse order of their start, as each puts
 * back the value it found.
 */
#include "platform/com/CallDeadline.h"

namespace {

thread_local std::optional<TCallClock::time_point> tDeadline;

} // namespace

std::optional<TCallClock::time_point> CurrentCallDeadline()
{
    return tDeadline;
}

TCallDeadlineScope::TCallDeadlineScope(TCallClock::time_point deadline) : FPrevious(tDeadline)
{
    // The clock's maximum means no deadline, even inside a scope that has one.
    if (deadline == TCallClock::time_point::max())
        tDeadline.reset();
    else
        tDeadline = deadline;
}

TCallDeadlineScope::~TCallDeadlineScope()
{
    tDeadline = FPrevious;
}
