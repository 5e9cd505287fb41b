// What the archive views and the dialogs use of the main window, so that they need not
// know the window's class: the Verify and Play commands that follow the list's
// selection, the view kind the window keeps, the popup commands the views' context
// menus link, and the list of temporary files deleted when the window closes. The main
// window registers itself while it exists; without one (the action program, tests of a
// lone view) the services are absent and the views do without.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace vesk {

class TMainWindowServices {
public:
    virtual ~TMainWindowServices() = default;

    virtual void EnableVerifyCommand(bool Enabled) = 0;
    virtual void EnablePlayCommand(bool Enabled) = 0;
    // The kind of the current view (a TArchiveViewKind).
    virtual std::uint8_t CurrentViewKind() const = 0;
    // The popup commands in menu order: Open, Open With..., Delete..., Extract...,
    // Rename..., Select All, Unselect All, Invert Selection, File Properties...
    virtual std::vector<QAction*> PopupCommands() const = 0;
    // A file extracted for viewing or opening; deleted when the window closes.
    virtual void AddTempFile(const std::string& FileName) = 0;
    // The main window, to bring to the front.
    virtual QWidget* MainWindow() = 0;
    // Opens an archive as the window's Open command does, refreshing caption, list and
    // commands; the ZIP view reopens by it what dropped files were added to.
    virtual void OpenArchiveFile(const std::string& /*FileName*/) {}
    // The busy state and the Cancel button around a long operation a view starts
    // itself (adding dropped files).
    virtual void BeginBusyOperation() {}
    virtual void EndBusyOperation() {}
    // Before a view reads items of its own accord (dragged out, double-clicked): true
    // when the archive is still the file the list was read from; otherwise the window
    // has said so and offered to open it again, and the view does nothing.
    virtual bool ArchiveStillAsRead() { return true; }
};

// The main window's services, null while there is no main window.
TMainWindowServices* MainWindowServices();
void SetMainWindowServices(TMainWindowServices* Services);

} // namespace vesk
