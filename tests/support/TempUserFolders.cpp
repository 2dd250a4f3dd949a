/*
 * Redirects two XDG environment variables into the fixture's temporary folder for one test and
 * puts the old values back afterwards, with helpers to read and write files.
 */
#include "support/TempUserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void Restore(const char* name, const QByteArray& value)
{
    // A variable that was not set was saved as a null array, and must be removed again, not set to
    // empty.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

} // namespace

void TempUserFolders::SetUp()
{
    FixedFormatSettings::SetUp();
    ASSERT_TRUE(tmp.isValid());
    savedData = qgetenv("XDG_DATA_HOME");
    savedDocs = qgetenv("XDG_DOCUMENTS_DIR");
    dataDir = tmp.path() + "/data";
    docsDir = tmp.path() + "/docs";
    qputenv("XDG_DATA_HOME", dataDir.toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", docsDir.toUtf8());
}

void TempUserFolders::TearDown()
{
    Restore("XDG_DATA_HOME", savedData);
    Restore("XDG_DOCUMENTS_DIR", savedDocs);
    FixedFormatSettings::TearDown();
}

QByteArray TempUserFolders::ReadBytes(const QString& path)
{
    QFile f(path);
    // EXPECT, since ASSERT needs a function returning void; an unreadable file fails the test and
    // yields empty bytes.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void TempUserFolders::WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
