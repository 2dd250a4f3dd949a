// A small automation server for the transport tests, registered under
// TestServerName and TestServerClassId.
#pragma once

#include "platform/TextPieces.h"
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
// returns PatternText(n); MakeLater(n) returns it as a TPatternSource.
class TTestServer : public TAutomationDispatcher {
public:
    TTestServer();
    // Called when a "sleep" starts (the child-process server announces it).
    static inline std::function<void()> OnSleepStarted;

private:
    int FCount = 0;
};

void RegisterTestServer();
// The test classes served over gRPC on 127.0.0.1, registered and started on
// first use and kept for the whole program.
class GrpcAutomationServer;
GrpcAutomationServer& SharedTestGrpcServer();
// n characters running through every 16-bit value, lone surrogates included.
QString PatternText(qsizetype n);

// PatternText(n) made as it is read, in uneven pieces.
class TPatternSource : public ITextSource {
public:
    explicit TPatternSource(qsizetype n) : FLength(n) {}
    int64_t Length() const override { return FLength; }
    qsizetype Read(char16_t* to, qsizetype max) override;

private:
    qsizetype FLength;
    qsizetype FRead = 0;
};
