// The functions reached through "Generic": request element 0 names the
// function; the reply carries the error text first, then the data.
#pragma once

#include "ServiceContext.h"
#include "platform/Variants.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

namespace zentar::appserver {

struct TFunctionResult {
    int Result = 0;
    QString Error;
    QVector<Variant> Data;

    static TFunctionResult Fail(const QString& text) { return {1, text, {}}; }
};

struct TCaller {
    TServiceContext& Ctx;
    const TSessionInfo& Session;
    // Set once the caller's connection has ended.
    const std::shared_ptr<std::atomic<bool>>& Ended;
};

// Never raises: failures come back as a non-zero result with their text.
TFunctionResult RunRemoteFunction(const TCaller& caller, const QString& name, const QVector<Variant>& data);

inline const QString PingText = QStringLiteral("Servidor de aplicaciones activo");

} // namespace zentar::appserver
