// Shared free functions: time stamps and text cutting, variant arrays, and
// validation of a date range typed by the user.
#pragma once

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Variants.h"

#include <QChar>
#include <QString>

// ---------------------------------------------------------------- text and time

// "2024-03-05 09:07:03" with separators; "20240305090703" without.
QString FechaHoraATexto(TDateTime dateTime, bool pSeparadores = true, bool pFecha = true, bool pHora = true);
// Exactly pAncho characters: padded on the left, or the left part dropped.
QString RellenarIzq(const QString& pTexto, int pAncho, QChar pCaracter);
// At most pAncho characters, the last three turned into "." when cut.
QString RecortarTexto(const QString& pTexto, int pAncho);
// Splits at every occurrence of the first character of pSeparador (a blank
// when it is empty); pieces are kept as they are. Returns pLista.
TStringList& SepararTexto(TStringList& pLista, const QString& pTexto, const QString& pSeparador);

// ---------------------------------------------------------------- variant arrays

int ContarElementos(const Variant& v);
bool EsArrayConElementos(const Variant& v);
// Unassigned, null or an empty object reference.
bool EsVacio(const Variant& v);
// Same non-zero length and equal elements pairwise.
bool ArraysIguales(const Variant& a, const Variant& b);
// Bounds 0 to n, every element unassigned.
Variant CrearArrayVariant(int n);

// ---------------------------------------------------------------- date validation

// Each returns true when pMensaje ends empty (the range is valid).
bool ValidarFechas(const QString& pNombreA, const QString& pNombreB, QString& pMensaje,
                   TDateTime pFechaA, TDateTime pFechaB);
// pFechaA and pFechaB are set only when both texts are valid and in order.
bool ValidarTextosFecha(const QString& pTextoA, const QString& pTextoB, TDateTime& pFechaA,
                        TDateTime& pFechaB, const TFormatSettings& pFormato, const QString& pNombreA,
                        const QString& pNombreB, QString& pMensaje);
// ValidarTextosFecha with the process-wide format settings.
bool ValidarRangoFechas(const QString& pTextoA, const QString& pTextoB, TDateTime& pFechaA,
                        TDateTime& pFechaB, const QString& pNombreA, const QString& pNombreB,
                        QString& pMensaje);
