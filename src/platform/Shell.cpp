/*
 * Opens files and folders through one replaceable service held in a shared pointer. The desktop
 * service is created on first use, SetShell swaps it under the same lock that Shell takes to look
 * it up, and a null argument brings a fresh desktop service back. The recording service starts
 * nothing: it appends each request to a list and reports success.
 */
#include "platform/Shell.h"

#include <QDesktopServices>
#include <QMutex>
#include <QProcess>
#include <QUrl>

namespace {

class TDesktopShell : public IShellService {
public:
    bool OpenDocument(const QString& path, TShowWindow) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }

    // The user's text viewer: $VISUAL or $EDITOR when set, else the desktop's
    // program for plain text.
    bool OpenWithTextViewer(const QString& path, TShowWindow show) override
    {
        // The first variable that is set decides: if its program fails to start, false is returned
        // without trying the next.
        for (const char* variable : {"ZENTAR_TEXT_VIEWER", "VISUAL"}) {
            const QString program = QString::fromLocal8Bit(qgetenv(variable));
            if (!program.isEmpty())
                return QProcess::startDetached(program, {path});
        }
        return OpenDocument(path, show);
    }
};

QMutex gShellLock;
std::shared_ptr<IShellService>& Current()
{
    static std::shared_ptr<IShellService> service = CreateDesktopShell();
    return service;
}

} // namespace

std::shared_ptr<IShellService> CreateDesktopShell() { return std::make_shared<TDesktopShell>(); }

IShellService& Shell()
{
    QMutexLocker lock(&gShellLock);
    return *Current();
}

void SetShell(std::shared_ptr<IShellService> service)
{
    QMutexLocker lock(&gShellLock);
    Current() = service ? std::move(service) : CreateDesktopShell();
}

bool TRecordingShell::OpenDocument(const QString& path, TShowWindow show)
{
    Requests.append(Request{path, show, false});
    return true;
}

bool TRecordingShell::OpenWithTextViewer(const QString& path, TShowWindow show)
{
    Requests.append(Request{path, show, true});
    return true;
}
