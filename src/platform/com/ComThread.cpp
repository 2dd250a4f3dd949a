/*
 * Counts initialisations per thread: two CoInitialize calls give S_OK, then S_FALSE, and take two
 * CoUninitialize calls to undo.
 */
#include "platform/com/ComThread.h"

#include "platform/SysUtils.h"

namespace {
thread_local int tInitCount = 0;
}

HRESULT CoInitialize(void*)
{
    return tInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (tInitCount > 0)
        --tInitCount;
}

bool CoIsInitialized()
{
    return tInitCount > 0;
}

void CheckCoInitialized()
{
    if (tInitCount == 0)
        throw Exception(QStringLiteral("CoInitialize has not been called"));
}
