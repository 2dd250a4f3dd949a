/*
 * Installs one Spanish translator per application object. A mutex serialises callers, and the
 * QPointer turns null when the application deletes its child translator, so a later application
 * gets its own.
 */
#include "platform/QtSpanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMutex>
#include <QPointer>
#include <QTranslator>

bool InstallQtSpanishTranslations()
{
    static QMutex lock;
    static QPointer<QTranslator> installed; // gone with its application
    QMutexLocker guard(&lock);
    if (installed)
        return true;
    if (!QCoreApplication::instance())
        return false;
    // "qt_es" bundles qtbase_es, the module that holds the widgets' dialogs.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Names are tried from the specific locale to the general one, so es_CO can fall back to
    // qt_es.
    if (!translator->load(ScreenLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

QLocale ScreenLocale()
{
    return QLocale(QLocale::Spanish, QLocale::Colombia);
}
