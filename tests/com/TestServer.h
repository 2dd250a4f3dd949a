// A small automation server for the transport tests, registered under
// TestServerName and TestServerClassId.
#pragma once

#include "platform/com/Automation.h"

#include <functional>

inline const QString TestServerName = QStringLiteral("ZTest.ComServer");
inline const QString TestServerClassId = QStringLiteral("{6B1D2F30-5C4E-4B8A-9F10-2E7A3C9D4B51}");

// Generic(request, reply), scripted by request[0]:
//   "echo"          reply := request, result 0
//   "raise", text   raises Exception(text)
//   "sleep", ms     sleeps, reply := request, result 0
//   "big", n        reply := [a string of n characters], result 0
// Echo(x) returns x; Swap(a, b) swaps its arguments; Count() counts its
// calls on this object; Take(s) returns qHash(s) / 2 and empties s; Make(n)
// returns PatternText(n).
class TTestServer : public TAutomationDispatcher {
public:
    TTestServer();
    // Called when a "sleep" starts (the child-process server announces it).
    static inline std::function<void()> OnSleepStarted;

private:
    int FCount = 0;
};

void RegisterTestServer();
// n characters running through every 16-bit value, lone surrogates included.
QString PatternText(qsizetype n);
