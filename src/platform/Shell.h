// "Open with the associated program": an injectable service so tests record
// what would be opened instead of starting programs.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

enum class TShowWindow { Normal, Maximized, Minimized };

class IShellService {
public:
    virtual ~IShellService() = default;
    // Opens a file or folder with the program associated with its type.
    virtual bool OpenDocument(const QString& path, TShowWindow show) = 0;
    // Opens a file with the user's text viewer ("notepad.exe").
    virtual bool OpenWithTextViewer(const QString& path, TShowWindow show) = 0;
};

// The service in force; the desktop one (QDesktopServices) by default.
IShellService& Shell();
void SetShell(std::shared_ptr<IShellService> service);
std::shared_ptr<IShellService> CreateDesktopShell();

// Records every request; for tests.
class TRecordingShell : public IShellService {
public:
    struct Request { QString Path; TShowWindow Show; bool TextViewer; };
    bool OpenDocument(const QString& path, TShowWindow show) override;
    bool OpenWithTextViewer(const QString& path, TShowWindow show) override;
    QList<Request> Requests;
};
