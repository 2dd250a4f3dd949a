// The message of the Exception a call raises, or "<nothing raised>", so a
// test can compare error texts in one EXPECT.
#pragma once

#include "platform/SysUtils.h"

#include <QString>

#include <functional>

inline QString RaisedText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<nothing raised>");
}
