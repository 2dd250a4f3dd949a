// A hold that test harnesses put on every share, so that a cancellation or a
// lost client can be sent while the share is known to be running instead of
// racing the share's end. Off unless the server's environment has
// ZENTAR_TEST_HOLD_SHARES=1; no client call can turn it on.
#pragma once

#include <functional>

namespace zentar::appserver {

bool SharesAreHeld();
// Returns once stopped() is true, or after a bound that only a fault reaches.
void HoldShare(const std::function<bool()>& stopped);

} // namespace zentar::appserver
