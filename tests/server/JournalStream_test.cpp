// Standard error counts as the journal only when JOURNAL_STREAM names the
// very file open on it.
#include "JournalStream.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zentar::appserver;

// Builds the "device:inode" text of a real open file from its fstat numbers and checks that
// IsJournalStream accepts it for that descriptor and refuses near misses. The closed descriptor
// comes last because the table needs it open.
TEST(JournalStream, OnlyTheDeviceAndInodeOfTheFileCount)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("stream"));
    const int fd = ::open(path.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const QString device = QString::number(qulonglong(st.st_dev));
    const QString inode = QString::number(qulonglong(st.st_ino));
    // One more than the real inode gives a value wrong in that half only, so a check that compared
    // just the device would be caught.
    const QString other = QString::number(qulonglong(st.st_ino) + 1);

    const struct {
        QString Value;
        bool Journal;
    } cases[] = {
        {device + ':' + inode, true},
        {device + ':' + other, false},
        {QString::number(qulonglong(st.st_dev) + 1) + ':' + inode, false},
        {device + ':' + inode + ":7", false},
        {device, false},
        {"abc:def", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsJournalStream(c.Value, fd), c.Journal) << c.Value.toStdString();
    // A closed descriptor is nobody's stream.
    ::close(fd);
    // The text is the one accepted before, so the refusal can come only from the descriptor.
    EXPECT_FALSE(IsJournalStream(device + ':' + inode, fd));
}
