// Fixture base: the user's data and documents folders point into a temporary
// folder for the test's life, under fixed format settings.
#pragma once

#include "support/FixedFormatSettings.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempUserFolders : public FixedFormatSettings {
protected:
    void SetUp() override;
    void TearDown() override;

    static QByteArray ReadBytes(const QString& path);
    static void WriteBytes(const QString& path, const QByteArray& bytes);

    // The suite's folder under the local data folder, with a trailing "/".
    QString SuiteLocal() const { return dataDir + "/Orvento/Zentar/"; }

    QTemporaryDir tmp;
    QString dataDir, docsDir;

private:
    QByteArray savedData, savedDocs;
};
