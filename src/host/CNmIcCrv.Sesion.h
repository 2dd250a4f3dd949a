// The session the host hands to the plug-in: its host string split and the
// session globals filled in the loaders' order.
#pragma once

#include <QString>
#include <QStringList>

// The host string split: the items in order, and the first item of the text
// that begins with "AND" travelling apart (empty when there is none).
struct TParametrosHost {
    QStringList Items;
    QString Condicion;
};

// Blank-separated words and double-quoted texts. Outside that grammar: leading
// blanks and control characters are skipped; a double quote inside a word is
// dropped and the word still ends at the next blank; an unclosed quote takes
// the rest of the text as its item. One pass, linear in the length.
TParametrosHost DividirParametrosHost(const QString& pStTexto);
// Splits gStParHpv into a new gSlParams; gStParHpv keeps the first "AND" item.
void ExtraerParametrosHost();

// The eight texts of a load call, arguments 2 to 9.
struct TArgumentosCarga {
    QString Protocolo, AliasCnx, ParSrv, ParUsu, ParPas, ParEmp, ParHpv, VersionFecha;
};

// Fills the session globals from a load call (steps 1 to 5 of the loaders).
void LlenarSesion(const TArgumentosCarga& pArgs);
