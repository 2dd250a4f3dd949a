// The user's folders under the suite's own folder, writing a text file and
// opening a file for the user.
#pragma once

#include <QString>

// The suite's folder below a special folder.
inline const QString CarpetaSuite = QStringLiteral("/Orvento/Zentar/");

QString CarpetaEspecial(int pCsidl, bool pCrear);
// The special folder, then pSubRuta; the folder part is created when pCrear
// (failures ignored). Empty for a folder not known here.
QString RutaCarpetaEspecial(int pCsidl, const QString& pSubRuta, bool pCrear);
QString RutaCarpetaLocal(const QString& pSubRuta, bool pCrear);
QString RutaCarpetaDocumentos(const QString& pSubRuta, bool pCrear);
// The same below the suite's folder.
QString RutaLocalUsuario(const QString& pSubRuta, bool pCrear);
QString RutaDocumentosUsuario(const QString& pSubRuta, bool pCrear);

// Folder part trimmed, runs of "/" collapsed (a leading "//" share kept) and
// a trailing "/" added; the file-name part is kept as it is.
QString NormalizarRuta(const QString& pRuta);

// Writes pTexto with CR LF line ends, replacing the file (or appending to it
// after one empty line when pAgregar): UTF-8 with a byte-order mark when pUTF8,
// otherwise the 8-bit code page. A bare file name goes to the suite's Tmp
// folder; pCarpetaUsuario puts pArchivo below the suite's folder. Raises
// Exception when the file cannot be read or written.
void GuardarTexto(const QString& pTexto, const QString& pArchivo, bool pAgregar, bool pUTF8,
                  bool pCarpetaUsuario, QString& pRutaCompleta);

// Opens an existing file for the user (the text viewer when pConNotepad);
// nothing for a missing file.
void AbrirArchivo(const QString& pRuta, bool pConNotepad);
