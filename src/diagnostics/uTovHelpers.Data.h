// Small data-set operations shared by the logs and the process client:
// moving, reading named fields, copying and appending records, and a slice
// of records as an XML data packet.
#pragma once

#include "platform/Classes.h"
#include "platform/DB.h"
#include "platform/Variants.h"

#include <QString>

TDataSet* Primero(TDataSet* ds);
TDataSet* Siguiente(TDataSet* ds);
// Moves to the 1-based record pRegistro (nothing for 0 or less, or when
// already there) with display updates suspended.
TDataSet* IrARegistro(TDataSet* ds, int32_t pRegistro);
// pValores: one element per ";"-separated name of pCampos (all fields when
// empty) with the current record's value, null for a name with no field; an
// empty array when ds is closed or empty.
TDataSet* ValoresCampos(TDataSet* ds, const QString& pCampos, Variant& pValores);
// pFaltantes: the names of pCampos with no field, joined with ";"; empty when
// ds is closed or empty.
void CamposInexistentes(TDataSet* ds, const QString& pCampos, QString& pFaltantes);
// Some entry equals pNombre, both trimmed, without regard to case.
bool EstaEnLista(const QString& pNombre, const TStringList& pNombres);
bool EstaEnLista(const QString& pNombre, const QString& pNombres); // ";"-separated
// Copies the current record of pOrigen into pDestino (put in edit mode, or
// appended to when empty), by field name, skipping pExcluidos (";"-separated).
void CopiarRegistro(TDataSet* pDestino, TDataSet* pOrigen, const QString& pExcluidos = QString());
// Appends every record of pOrigen to pDestino with CopiarRegistro.
void AnexarDataset(TDataSet* pDestino, TDataSet* pOrigen, const QString& pExcluidos = QString());
// pXML: the XML data packet of the records numbered pDesde..pHasta; empty on
// any failure. ds keeps its position.
void DatasetAXML(TDataSet* ds, int32_t pDesde, int32_t pHasta, QString& pXML);
