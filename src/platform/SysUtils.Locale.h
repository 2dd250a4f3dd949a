// Format settings taken from a given locale (the system's one at start-up).
#pragma once

#include "platform/SysUtils.h"

#include <QLocale>

TFormatSettings FormatSettingsFromLocale(const QLocale& locale);
