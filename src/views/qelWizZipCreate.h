// The archive wizard's window "Adding...": shown modeless in front of the wizard, it
// makes a new ZIP archive of the chosen files and folders, or adds them to an existing
// one ("Updating..."), through its own ZIP engine, and shows the progress. Each row of
// the list, a file or a folder, is one mask of the engine; paths are stored in full.
#pragma once

#include "qelWizProgress.h"

#include <string>

class QListWidget;

namespace vesk {

class TfrmWizZipCreate : public TfrmWizProgress {
    Q_OBJECT

public:
    explicit TfrmWizZipCreate(QWidget* Owner = nullptr);

    // A new archive under ArchiveName (an existing file of that name is replaced).
    void CreateArchive();
    // Adds to the archive ArchiveName, which is made when it does not exist.
    void UpdateArchive();

    // --- Fields, set by the wizard --------------------------------------------------------

    std::string ArchiveName;
    // The wizard's list: read, never copied.
    const QListWidget* FileList = nullptr;
    // The job ended without a file packed (stopped, or nothing to add, which the window
    // said): there is nothing new to open.
    bool NothingAdded = false;

private:
    void Add(bool Create);
};

} // namespace vesk
