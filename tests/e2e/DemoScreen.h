// The screen as the host program asks the module for it: DEMO of company 1
// on the in-process host session.
#pragma once

#include "PluginModule.h"
#include "server/ServerHarness.h"

#include <QString>

#include <cstdint>

// The window handle ZOpLoadDllW gives back; 0 when the module refused.
inline uint32_t LoadDemoScreen(zentar::host::TPluginModule& modulo)
{
    const auto u = [](const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); };
    return modulo.LoadDllW(0, u"DCOM", u"", u"", u"DEMO", u(zentar::appserver::test::TestPassword), u"1", u"",
                           u"1.0.0;2026-12-23");
}
