// The record providers a client data set reads through "AS_GetRecords"; each
// answers an XML data packet.
#pragma once

#include "RemoteFunctions.h"
#include "platform/Variants.h"

#include <QString>

namespace zentar::appserver {

// params: a variant array of [name, value] pairs (or a flat array name,
// value, name, value …). Raises Exception for an unknown provider, missing
// or malformed parameters, or rows that are not the caller's. The packet is
// a string, or a text source that makes it as it is read.
Variant GetProviderRecords(const TCaller& caller, const QString& provider, const Variant& params,
                           const QString& commandText);

} // namespace zentar::appserver
