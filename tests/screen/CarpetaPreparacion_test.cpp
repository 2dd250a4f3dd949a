// The staging folder of a run: private, and removed by a later run's
// clean-up only when no run holds it any more.
#include "screen/CarpetaPreparacion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The ASSERT leaves this helper alone, so after a failed open the calling test still goes on, with
// the failure recorded. The file is closed on return, so the bytes are on disk before the caller
// looks.
void Escribir(const QString& ruta, const QByteArray& datos)
{
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(datos);
}

TEST(CarpetaPreparacion, IsHiddenPrivateAndGoesOnlyWhenEmpty)
{
    QTemporaryDir destino;
    TCarpetaPreparacion c(destino.path());
    // Ruta() ends in a separator, since file names are appended to it directly; cleanPath drops
    // it, as fileName() would otherwise be empty.
    const QFileInfo info(QDir::cleanPath(c.Ruta()));
    EXPECT_TRUE(info.isDir());
    EXPECT_TRUE(info.fileName().startsWith(TCarpetaPreparacion::Prefijo));
    EXPECT_EQ(info.absolutePath(), QDir(destino.path()).absolutePath());
    // Qt reports the owner's rights also as the current user's, hence both sets. The exact match
    // rules out any right for group or others.
    EXPECT_EQ(info.permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser | QFileDevice::ExeUser);
    // Without QDir::Hidden the listing skips hidden entries, so an empty list shows that the
    // folder is hidden.
    EXPECT_TRUE(QDir(destino.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << "hidden";
    Escribir(c.Ruta() + "NOMINA.TXT", "linea\r\n");
    EXPECT_EQ(c.Archivos(), QStringList{"NOMINA.TXT"});
    EXPECT_FALSE(c.Retirar());
    EXPECT_TRUE(info.exists());
    QFile::remove(c.Ruta() + "NOMINA.TXT");
    EXPECT_TRUE(c.Retirar());
    // Asked afresh by path, because info may keep a cached answer.
    EXPECT_FALSE(QFileInfo::exists(c.Ruta()));
}

TEST(CarpetaPreparacion, TheCleanUpLeavesWhatALiveRunHoldsAndNeverFollowsALink)
{
    QTemporaryDir destino, ajena;
    Escribir(ajena.filePath("ajeno.txt"), "de otro");
    auto viva = std::make_unique<TCarpetaPreparacion>(destino.path());
    auto abandonada = std::make_unique<TCarpetaPreparacion>(destino.path());
    Escribir(viva->Ruta() + "EN_CURSO.TXT", "x");
    Escribir(abandonada->Ruta() + "PROVISIONES.TXT", "y");
    const QString rutaAbandonada = QDir::cleanPath(abandonada->Ruta());
    abandonada.reset(); // its run ended (or was killed): the lock is gone
    // The link carries the prefix, so its name alone would make it a candidate for removal.
    ASSERT_TRUE(QFile::link(ajena.path(), destino.filePath(TCarpetaPreparacion::Prefijo + "enlace")));

    const QStringList retiradas = TCarpetaPreparacion::RetirarAnteriores(destino.path());
    EXPECT_EQ(retiradas, QStringList{rutaAbandonada + ": PROVISIONES.TXT"});
    EXPECT_FALSE(QFileInfo::exists(rutaAbandonada));
    EXPECT_TRUE(QFileInfo::exists(viva->Ruta() + "EN_CURSO.TXT"));
    EXPECT_TRUE(QFileInfo::exists(ajena.filePath("ajeno.txt")));
    viva.reset();
    // Just the folder released now: the link still does not count.
    EXPECT_EQ(TCarpetaPreparacion::RetirarAnteriores(destino.path()).size(), 1);
}

} // namespace
