// The private folder a run downloads into while encryption is on, so that
// no plain file ever sits among the destination's files: hidden, inside
// the destination (so on its file system), readable by its owner only, one
// per run. A lock held while the run lives tells a later run's clean-up
// which of these folders no run uses any more.
#pragma once

#include <QString>
#include <QStringList>

class TCarpetaPreparacion {
public:
    static inline const QString Prefijo = QStringLiteral(".ZNmIcCrv-preparacion-");

    // A new folder in pDestino (ending in "/"); raises EInOutError with the
    // system's reason.
    explicit TCarpetaPreparacion(const QString& pDestino);
    // Releases the lock; the folder stays unless Retirar removed it.
    ~TCarpetaPreparacion();
    TCarpetaPreparacion(const TCarpetaPreparacion&) = delete;
    TCarpetaPreparacion& operator=(const TCarpetaPreparacion&) = delete;

    // Ends in "/".
    QString Ruta() const { return FRuta; }
    // The files still in it, by name.
    QStringList Archivos() const;
    // Puts the folder's entries on disk; raises EInOutError.
    void Sincronizar() const;
    // Removes the folder when it holds no file; true when it is gone.
    bool Retirar();

    // Removes the folders that earlier runs left in pDestino and no run
    // holds any more, with what they hold; one line per folder removed
    // (its path and its files).
    static QStringList RetirarAnteriores(const QString& pDestino);

private:
    QString FRuta;
    int FBloqueo = -1;
};
