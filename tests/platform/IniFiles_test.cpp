/*
 * Writes small INI files as raw bytes into a temporary directory and checks what `TIniFile` reads
 * back from them: case-blind names, duplicates, defaults and 8-bit text.
 */
#include "platform/IniFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Takes bytes, not a QString, so a test controls the line endings and the encoding exactly.
QString WriteIni(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath("Textos.ini");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

TEST(TIniFileTest, SectionsAndKeysIgnoreCaseAndFirstKeyWins)
{
    QTemporaryDir dir;
    // [Version] comes twice in different case, and its keys are read as one section. "Quoted"
    // holds text that is no number, so reading it as an integer gives the default 7, while "Empty"
    // exists and gives "" instead of its default.
    const TIniFile ini(WriteIni(dir, "; comment\r\n[Version]\r\nMSSQL = 2019 \r\nmssql=2008\r\n"
                                     "[Otros]\r\nNum=12\r\nQuoted=\"a b\"\r\nEmpty=\r\n[version]\r\nExtra=1\r\n"));
    EXPECT_EQ(ini.ReadString("VERSION", "MsSql", "x"), "2019");
    EXPECT_EQ(ini.ReadString("version", "extra", "x"), "1");
    EXPECT_EQ(ini.ReadInteger("otros", "num", 0), 12);
    EXPECT_EQ(ini.ReadInteger("otros", "quoted", 7), 7);
    EXPECT_EQ(ini.ReadString("otros", "quoted", ""), "a b");
    EXPECT_EQ(ini.ReadString("otros", "empty", "def"), "");
    EXPECT_EQ(ini.ReadString("otros", "absent", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("OTROS"));
    EXPECT_FALSE(ini.ValueExists("otros", "absent"));
}

TEST(TIniFileTest, MissingFileGivesDefaults)
{
    const TIniFile ini("/nonexistent/dir/Textos.ini");
    EXPECT_EQ(ini.ReadString("a", "b", "def"), "def");
    EXPECT_TRUE(ini.ReadSections().isEmpty());
}

TEST(TIniFileTest, EightBitFileIsReadInTheCodePage)
{
    QTemporaryDir dir;
    // The lone byte F1 is ñ in the Western code page and is not valid UTF-8 here. The hex escape
    // ends at "o", which is no hex digit.
    const TIniFile ini(WriteIni(dir, "[S]\r\nK=a\xF1o\r\n"));
    EXPECT_EQ(ini.ReadString("s", "k", ""), QString::fromUtf8("año"));
}

} // namespace
