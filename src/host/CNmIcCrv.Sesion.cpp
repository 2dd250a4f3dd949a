/*
 * Turns the arguments of a load call into the session globals. LlenarSesion copies the texts
 * first, because ExtraerParametrosHost takes its input from gStParHpv and then overwrites it with
 * the condition alone. The splitting itself is done by DividirParametrosHost, which touches no
 * globals.
 */
#include "host/CNmIcCrv.Sesion.h"

#include "framework/Ugnproce.h"
#include "platform/SysUtils.h"

namespace {

// What the platform's Trim removes.
bool EsBlancoOControl(QChar c)
{
    return c.unicode() <= u' ';
}

// Only the first three letters count, in either case, so "andes" is a condition too, and so is a
// quoted item.
bool EsCondicion(const QString& pStItem)
{
    return UpperCase(pStItem.left(3)) == QLatin1String("AND");
}

} // namespace

TParametrosHost DividirParametrosHost(const QString& pStTexto)
{
    TParametrosHost r;
    const qsizetype n = pStTexto.size();
    qsizetype i = 0;
    const auto saltarBlancos = [&] {
        while (i < n && EsBlancoOControl(pStTexto[i]))
            ++i;
    };
    saltarBlancos();
    while (i < n) {
        if (pStTexto[i] == u'"') {
            const qsizetype cierre = pStTexto.indexOf(u'"', i + 1);
            const qsizetype fin = cierre < 0 ? n : cierre;
            // For "A B" in quotes at position 0, cierre is 4, so mid(1, 3) gives A B and i moves
            // on to 5.
            r.Items.append(Trim(pStTexto.mid(i + 1, fin - i - 1)));
            i = cierre < 0 ? n : cierre + 1;
        } else {
            QString palabra;
            // Only a space ends a word: a tab inside it stays, though saltarBlancos skips tabs
            // between items.
            for (; i < n && pStTexto[i] != u' '; ++i)
                if (pStTexto[i] != u'"')
                    palabra.append(pStTexto[i]);
            r.Items.append(Trim(palabra));
        }
        saltarBlancos();
    }

    // Conditions leave the list; the first one of the text is the one kept.
    QStringList resto;
    resto.reserve(r.Items.size());
    bool hallada = false;
    for (QString& item : r.Items) {
        if (EsCondicion(item)) {
            if (!hallada)
                r.Condicion = item;
            hallada = true;
        } else {
            resto.append(std::move(item));
        }
    }
    r.Items = std::move(resto);
    return r;
}

void ExtraerParametrosHost()
{
    TParametrosHost r = DividirParametrosHost(gStParHpv);
    // The previous list is destroyed here, so pointers into it do not survive a new split.
    gSlParams = std::make_unique<TStringList>();
    gSlParams->List() = std::move(r.Items);
    gStParHpv = std::move(r.Condicion);
}

void LlenarSesion(const TArgumentosCarga& pArgs)
{
    gStParSrv = pArgs.ParSrv;
    gStParUsu = pArgs.ParUsu;
    gStParPas = pArgs.ParPas;
    gStParEmp = pArgs.ParEmp;
    gStParHpv = pArgs.ParHpv;
    gStAliasCnx = pArgs.AliasCnx;
    // A blank text is not split: gSlParams is left as it was.
    if (!Trim(gStParHpv).isEmpty())
        ExtraerParametrosHost();
    gStProtocolo = pArgs.Protocolo;
    gStServerGUID = QStringLiteral("{CD4EB0F6-90E5-416E-9A71-16D2A4526EA9}");
    gStServerName = QStringLiteral("ZNmIcCrv.ZNmIcCrvDmr");
    // This GUID, the name and the token below equal the constants the getServer exports return;
    // change both together.
    gStServerGUIDNet = QStringLiteral("{4C6CE8E0-8ADE-487F-B430-DA1EE90B3E0A}");
    gStServerNameNet = QStringLiteral("ZNmIcCrvBD.ZNmIcCrv");
    gStPublicKeyToken = QStringLiteral("5e2c9f7a13d08b64");
    // Without ";" the whole text is the version and the date is empty; a
    // second ";" stays in the date.
    const qsizetype corte = pArgs.VersionFecha.indexOf(u';');
    // "2.1;0105;x" has corte 3: version "2.1", date "0105;x".
    gStVersionCliente = corte < 0 ? pArgs.VersionFecha : pArgs.VersionFecha.left(corte);
    gStFechaCliente = corte < 0 ? QString() : pArgs.VersionFecha.mid(corte + 1);
}
