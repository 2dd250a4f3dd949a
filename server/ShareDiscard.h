// "&DescartarHilo": before a share whose server was lost runs again, what
// the lost attempt left for the host session and thread goes: its error-log
// messages, its log and progress rows, its files, finished or not.
#pragma once

#include "RemoteFunctions.h"

namespace zentar::appserver {

// data: [host session number, thread number].
TFunctionResult DiscardShare(const TCaller& caller, const QVector<Variant>& data);

} // namespace zentar::appserver
