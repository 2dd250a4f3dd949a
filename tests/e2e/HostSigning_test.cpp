// zentar-host --headless --sign end to end on the embedded server: the
// sender key's passphrase from the environment or standard input, messages
// GnuPG verifies as the sender's, and each refusal before the run.
#include "HostProgram.h"

#include "support/GnuPGKeys.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

using namespace zentar::e2e;
using namespace zentar::appserver::test;

// The server harness is shared by the tests of the suite, since its database is costly to prepare
// and is changed only once, while each case gets a new host with empty folders.
class HostSigning : public ::testing::Test {
protected:
    static std::unique_ptr<TServerHarness>& Harness()
    {
        static std::unique_ptr<TServerHarness> h;
        return h;
    }
    // Releases the harness when the suite ends, rather than leaving it to the destruction of
    // statics at program exit.
    static void TearDownTestSuite() { Harness().reset(); }

    void SetUp() override
    {
        // Tests call SetUp again for each of their cases. This check keeps the harness and its
        // altered data, so a repeated call only replaces the host.
        if (!Harness()) {
            Harness() = std::make_unique<TServerHarness>(TBackend::Sqlite);
            // January without movements in error: the run ends with status 0.
            QSqlQuery q(Harness()->Db().Connection());
            // The upper bound reaches the last millisecond of 31 January, so movements with a time
            // of day on that date are changed too. The dates match the --from and --to given in
            // Args.
            ASSERT_TRUE(q.exec("UPDATE NM_NCMOV SET SUB_CUE2 = '.' WHERE COD_EMPR = 1 AND FEC_PROC >= '2024-01-01' "
                               "AND FEC_PROC <= '2024-01-31 23:59:59.999'"));
        }
        Host = std::make_unique<THostProgram>(*Harness());
        // The host's environment starts as a copy of the system's, so a passphrase set on the
        // machine would otherwise reach the cases that expect none.
        Host->Env().remove("ZENTAR_KEY_PASSPHRASE");
    }

    // The sender's name selects the secret keyring: "vencida" gives vencida-sec.gpg. The
    // receiver's public keyring is the same in each case.
    QStringList Args(const QString& sender) const
    {
        return {"--headless", "--sign", "--from", "2024-01-01", "--to", "2024-01-31", "--folder", Host->Folder(),
                "--public-keyring", K().File("rsa.gpg"), "--secret-keyring", K().File(sender + "-sec.gpg")};
    }
    static const GnuPGKeys& K() { return GnuPGKeys::Get(); }

    // Every file under the host's folders that holds `text`.
    QStringList Holding(const QByteArray& text) const
    {
        QStringList found;
        // The search starts at the parent of the output folder, which is the host's whole
        // temporary directory. Data, settings, documents and spool are therefore covered as well,
        // hidden files included.
        QDirIterator it(QFileInfo(Host->Folder()).path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
                found << it.filePath();
        }
        return found;
    }

    std::unique_ptr<THostProgram> Host;
};

TEST_F(HostSigning, ThePassphraseFromTheEnvironmentOrStandardInputSignsEveryMessage)
{
    const QByteArray frase = GnuPGKeys::Passphrase;
    for (bool fromEnvironment : {true, false}) {
        SCOPED_TRACE(fromEnvironment ? "ZENTAR_KEY_PASSPHRASE" : "standard input");
        // Gives the second round an empty output folder; otherwise the messages of the first would
        // be counted too.
        SetUp();
        if (fromEnvironment)
            Host->Env().insert("ZENTAR_KEY_PASSPHRASE", QString::fromUtf8(frase));
        // Standard input carries the passphrase as one line, ended by a line break. In the
        // environment round it is empty, so the variable alone must be enough.
        const THostResult r = Host->Run(Args("protegida"), fromEnvironment ? QByteArray() : frase + "\n");
        SCOPED_TRACE(r.Out.toStdString() + r.Err.toStdString());
        ASSERT_EQ(r.Status, 0);
        const QStringList mensajes = QDir(Host->Folder()).entryList({"*.pgp"}, QDir::Files);
        EXPECT_EQ(mensajes.size(), 3);
        // Both lists are sorted the same way, so they are equal only when each file in the folder
        // is a .pgp message.
        EXPECT_EQ(QDir(Host->Folder()).entryList(QDir::Files), mensajes) << "no plain file is left";
        // GnuPG needs two keys here: the receiver's secret key to open the message and the
        // sender's key to check the signature inside it.
        const QString home = K().HomeWithSecrets({"rsa-sec.gpg", "protegida.gpg"});
        for (const QString& m : mensajes) {
            // Sends the machine-readable status lines to standard error, beside the ordinary text,
            // so both checks below can search the same output.
            const GpgRun g = RunGpg(home, {"--status-fd", "2", "--decrypt", QDir(Host->Folder()).filePath(m)});
            EXPECT_EQ(g.exitCode, 0) << g.err.toStdString();
            EXPECT_TRUE(g.err.contains("Good signature from \"Emisor Protegido <protegida@example.com>\""));
            // The name in the signature text could belong to another key; the fingerprint ties the
            // signature to this one.
            EXPECT_TRUE(g.err.contains("[GNUPG:] VALIDSIG " + K().Fingerprint("protegida").toLatin1()));
        }
        // The passphrase must show up neither in what the host prints nor in a file it leaves,
        // whichever way it came in.
        EXPECT_FALSE((r.Out + r.Err).contains(QString::fromUtf8(frase)));
        EXPECT_EQ(Holding(frase), QStringList());
    }
}

TEST_F(HostSigning, EachRefusalEndsWithItsTextAndStatusThreeBeforeAnythingIsWritten)
{
    // The first three cases use a usable key and vary the passphrase: wrong by variable, wrong by
    // standard input, and absent from both. The last two give no passphrase and expect a message
    // about the key itself, with its owner and fingerprint.
    const struct {
        const char* name;
        const char* sender;
        const char* environment; // nullptr: not set
        QByteArray input;
        QString text;
    } cases[] = {
        {"wrong passphrase", "protegida", "otra frase", {}, "La frase de paso de la llave del emisor no es válida"},
        {"wrong passphrase on standard input", "protegida", nullptr, "otra frase\n",
         "La frase de paso de la llave del emisor no es válida"},
        {"no passphrase and no terminal", "protegida", nullptr, {},
         "No se indicó la frase de paso de la llave del emisor."},
        {"sign-incapable key", "sinfirma", nullptr, {},
         "La llave del emisor 'Sin Firma <sinfirma@example.com>' (" + K().Fingerprint("sinfirma") +
             ") no puede firmar: ni ella ni sus subllaves sirven para firmar."},
        {"expired key", "vencida", nullptr, {},
         "La llave del emisor 'Emisor Vencido <vencida@example.com>' (" + K().Fingerprint("vencida") +
             ") no puede firmar: está vencida."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // With nullptr the variable stays absent, which is not the same as being set to an empty
        // text.
        if (c.environment)
            Host->Env().insert("ZENTAR_KEY_PASSPHRASE", c.environment);
        const THostResult r = Host->Run(Args(c.sender), c.input);
        // Status 3 marks a refusal, unlike the 0 of a finished run in the test above.
        EXPECT_EQ(r.Status, 3) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.text)) << r.Err.toStdString();
        EXPECT_FALSE(r.Out.contains("Proceso terminado")) << "the run never started";
        EXPECT_FALSE((r.Out + r.Err).contains("otra frase"));
        // A refused passphrase must not be left on disk either, for example in a log or a settings
        // file.
        EXPECT_EQ(Holding("otra frase"), QStringList());
        // The list is also empty when the folder was never created, so the host may refuse before
        // or after making it.
        EXPECT_TRUE(QDir(Host->Folder()).entryList(QDir::Files).isEmpty());
    }
}

} // namespace
