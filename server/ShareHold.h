// A hold that test harnesses put on every share, so that a cancellation, a
// lost client or a stopped server can be brought about while the share is
// known to be running, instead of racing the share's end. Off unless the
// server's environment has ZENTAR_TEST_HOLD_SHARES=1 or a test in the same
// process turns it on; no client call can. SIGUSR2 to the program lifts it.
#pragma once

#include <functional>

namespace zentar::appserver {

bool SharesAreHeld();
void SetSharesHeld(bool held);
// Shares waiting in HoldShare now.
int HeldShareCount();
// Returns once stopped() is true or the hold is turned off, or after a bound
// that only a fault reaches.
void HoldShare(const std::function<bool()>& stopped);

} // namespace zentar::appserver
