/*
 * Builds and runs the six-page preferences dialog that edits the global ProgramOptions. The
 * constructor builds every page and copies ProgramOptions into SavedOptions. Each
 * program-requested show fills the controls from ProgramOptions, with FFilling set so the change
 * handlers stay quiet, and OK writes the controls back page by page. Some actions write
 * ProgramOptions at once: the default buttons and switching a folder mode to the specified folder.
 * Cancel, Escape and closing the window therefore all restore SavedOptions. File associations and
 * shortcuts, which live outside ProgramOptions, are applied only when the System page's boxes
 * differ from the snapshot taken when they were filled; TColorEdit is a colour list whose custom
 * entry opens a colour picker.
 */
#include "qelPreferences.h"

#include "qelContextMenuItems.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "rtl/SysUtils.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace vesk {

namespace {

// One row of the scanner presets: the program and parameters put into the two Locations boxes when
// that scanner is chosen.
struct TScannerPreset {
    std::string_view Program;
    std::string_view Params;
};

// Indexed by position in the scanner list (ScannerType). The first two rows are empty, so choosing
// either of them clears both boxes. Lookups go through ScannerProgramPreset and
// ScannerParamsPreset, which return an empty string outside 0–9.
constexpr std::array<TScannerPreset, 10> ScannerPresets = {{{"", ""},
                                                            {"", ""},
                                                            {"SCAN32.EXE", "%d /autoscan /nosplash"},
                                                            {"NAVW32.EXE", "%d /s"},
                                                            {"N32SCANW.EXE", "%d /s"},
                                                            {"AVP32.EXE", "%d /s"},
                                                            {"RAVAV.EXE", "%d"},
                                                            {"TBSCAN.EXE", "*.* ln=%d lo nb nm"},
                                                            {"NOD32.EXE", "//shext %d /all"},
                                                            {"WFINDV.EXE", "*.*"}}};

// Stored method and level behind one row of the compression-method list.
struct TMethodRow {
    std::uint8_t Method;
    std::uint8_t Level;
};
// Row i of cbCompMethod maps to these values on OK, and MethodIndexFor is the reverse mapping; the
// two must stay consistent. Example: row 5 is {3, 2}, and MethodIndexFor(3, any level) returns 5.
constexpr std::array<TMethodRow, 9> MethodRows = {
    {{0, 3}, {0, 0}, {0, 1}, {5, 2}, {0, 2}, {3, 2}, {2, 2}, {1, 2}, {4, 2}}};

// The colours a fresh installation starts with.
constexpr TColor DefaultSelBarColour = clActiveCaption;
constexpr TColor DefaultListViewColour = clWindow;
constexpr TColor DefaultTextColour = clWindowText;

// A name shown in a TColorEdit and the colour value it stands for.
struct TNamedColour {
    const char* Name;
    std::uint32_t Value;
};

// RGB entries keep red in the low byte (0x00BBGGRR), because the picker code reads red from bits
// 0–7 and blue from bits 16–23; Maroon, 0x000080, is red 0x80. Entries with a non-zero top byte
// are not treated as RGB, and the picker starts from white for them.
constexpr TNamedColour StandardColours[] = {
    {"Black", 0x000000},
    {"Maroon", 0x000080},
    {"Green", 0x008000},
    {"Olive", 0x008080},
    {"Navy", 0x800000},
    {"Purple", 0x800080},
    {"Teal", 0x808000},
    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0},
    {"Red", 0x0000FF},
    {"Lime", 0x00FF00},
    {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},
    {"Fuchsia", 0xFF00FF},
    {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF},
    {"Scroll Bar", 0xFF000000u},
    {"Background", 0xFF000001u},
    {"Active Caption", 0xFF000002u},
    {"Inactive Caption", 0xFF000003u},
    {"Menu", 0xFF000004u},
    {"Window", 0xFF000005u},
    {"Window Frame", 0xFF000006u},
    {"Menu Text", 0xFF000007u},
    {"Window Text", 0xFF000008u},
    {"Caption Text", 0xFF000009u},
    {"Active Border", 0xFF00000Au},
    {"Inactive Border", 0xFF00000Bu},
    {"Application Workspace", 0xFF00000Cu},
    {"Highlight", 0xFF00000Du},
    {"Highlight Text", 0xFF00000Eu},
    {"Button Face", 0xFF00000Fu},
    {"Button Shadow", 0xFF000010u},
    {"Gray Text", 0xFF000011u},
    {"Button Text", 0xFF000012u},
    {"Inactive Caption Text", 0xFF000013u},
    {"Button Highlight", 0xFF000014u},
    {"3D Dark Shadow", 0xFF000015u},
    {"3D Light", 0xFF000016u},
    {"Info Text", 0xFF000017u},
    {"Info Background", 0xFF000018u},
};

// Helpers for the page builders: each creates a control as a child of Parent, so Qt deletes it
// with the dialog, and gives it an object name.
QCheckBox* NewCheck(QWidget* Parent, const char* Name, std::string_view Caption) {
    auto* box = new QCheckBox(ToQt(Caption), Parent);
    box->setObjectName(QString::fromLatin1(Name));
    return box;
}

// Adds the strings in array order, so combo index i is Items[i]; the Show and Store methods rely
// on that to use stored numbers as indices.
template <std::size_t N>
QComboBox* NewList(QWidget* Parent, const char* Name, const std::array<std::string_view, N>& Items) {
    auto* list = new QComboBox(Parent);
    list->setObjectName(QString::fromLatin1(Name));
    for (const auto item : Items) {
        list->addItem(ToQt(item));
    }
    return list;
}

QToolButton* NewBrowseButton(QWidget* Parent, const char* Name) {
    auto* b = new QToolButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->setText(QStringLiteral("..."));
    return b;
}

QLineEdit* NewEdit(QWidget* Parent, const char* Name) {
    auto* e = new QLineEdit(Parent);
    e->setObjectName(QString::fromLatin1(Name));
    return e;
}

// A folder or program typed in a box of the dialog: "~" leading it is the home folder, as
// everywhere a path is typed, and a name that is not UTF-8 is shown and typed escaped.
std::string TypedPath(const QLineEdit* Edit) {
    return ExpandHomeFolder(PathFromQt(Edit->text()));
}

// A folder for the folder browser: long form, without a trailing separator.
std::string BrowseStart(const std::string& Folder) {
    const std::string f = LongPathForm(Folder);
    // A path of one character is returned as it is, so a root such as "/" is never handed to
    // ExcludeTrailingPathDelimiter and cannot become empty.
    return f.size() > 1 ? ExcludeTrailingPathDelimiter(f) : f;
}

} // namespace

// --- TColorEdit -------------------------------------------------------------------------------

TColorEdit::TColorEdit(QWidget* Parent) : QComboBox(Parent) {
    // Item 0 is the custom entry, with data 0. Items 1 onward carry the StandardColours values in
    // table order, widened to qint64 so the entries with a top byte keep their full value.
    addItem(ToQt(SCustomColors), QVariant::fromValue<qint64>(0));
    for (const auto& c : StandardColours) {
        addItem(QString::fromLatin1(c.Name), QVariant::fromValue<qint64>(static_cast<TColor>(c.Value)));
    }
    // The picker is a replaceable member. It starts from the given colour, shows QColorDialog and,
    // when accepted, writes back a 0x00BBGGRR value and returns true. Cancelling returns false and
    // leaves Colour untouched.
    PickColour = [this](TColor& Colour) {
        const auto v = static_cast<std::uint32_t>(Colour);
        const QColor start =
            (v & 0xFF000000u) != 0 ? QColor(Qt::white) : QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
        const QColor chosen = QColorDialog::getColor(start, this);
        if (!chosen.isValid()) {
            return false;
        }
        Colour = static_cast<TColor>(chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16));
        return true;
    };
    // activated fires on every user choice, even when the same item is chosen again, so choosing
    // Custom a second time reopens the picker. A setCurrentIndex call from code does not emit it.
    connect(this, &QComboBox::activated, this, [this](int Index) { ItemActivated(Index); });
}

// Index 0 (custom) or -1 (nothing chosen) yields FCustom; any other index yields that item's
// stored colour.
TColor TColorEdit::Selected() const {
    return currentIndex() <= 0 ? FCustom : static_cast<TColor>(currentData().toLongLong());
}

// Only the standard entries are searched, starting at 1. A colour found there selects that entry,
// and anything else becomes the custom colour. Example: picking pure white, 0xFFFFFF, in the
// picker selects the White entry rather than Custom.
void TColorEdit::SetSelected(TColor Colour) {
    for (int i = 1; i < count(); ++i) {
        if (static_cast<TColor>(itemData(i).toLongLong()) == Colour) {
            setCurrentIndex(i);
            return;
        }
    }
    FCustom = Colour;
    setCurrentIndex(0);
}

// Only the custom entry reacts. If the picker is cancelled, the list stays on the custom entry and
// Selected keeps returning the FCustom it had before.
void TColorEdit::ItemActivated(int Index) {
    if (Index != 0) {
        return;
    }
    TColor c = FCustom;
    if (PickColour && PickColour(c)) {
        SetSelected(c);
    }
}

// --- Presets ----------------------------------------------------------------------------------

std::string TfrmPreferences::ScannerProgramPreset(int Index) {
    // Indices out of range, including -1 for an empty selection, give an empty string instead of
    // reading past the table.
    return Index >= 0 && Index < static_cast<int>(ScannerPresets.size())
               ? std::string(ScannerPresets[static_cast<std::size_t>(Index)].Program)
               : std::string();
}

std::string TfrmPreferences::ScannerParamsPreset(int Index) {
    return Index >= 0 && Index < static_cast<int>(ScannerPresets.size())
               ? std::string(ScannerPresets[static_cast<std::size_t>(Index)].Params)
               : std::string();
}

// Finds the cbCompMethod row for a stored method and level, reversing MethodRows. For methods 1–5
// the level is ignored, so (3, 7) gives row 5, which OK stores back as (3, 2). An unknown method
// shows row 1, which is method 0 with level 0. Method 0 with a level above 3 gives -1, meaning no
// selection.
int TfrmPreferences::MethodIndexFor(std::uint8_t CompMethod, std::uint8_t CompLevel) {
    switch (CompMethod) {
    case 1:
        return 7;
    case 2:
        return 6;
    case 3:
        return 5;
    case 4:
        return 8;
    case 5:
        return 3;
    case 0:
        switch (CompLevel) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 0;
        default:
            return -1;
        }
    default:
        return 1;
    }
}

// Index -1, or any index outside the nine rows, falls back to method 0 here and to level 2 in
// LevelFromIndex.
std::uint8_t TfrmPreferences::MethodFromIndex(int Index) {
    return Index >= 0 && Index < 9 ? MethodRows[static_cast<std::size_t>(Index)].Method : 0;
}

std::uint8_t TfrmPreferences::LevelFromIndex(int Index) {
    return Index >= 0 && Index < 9 ? MethodRows[static_cast<std::size_t>(Index)].Level : 2;
}

// --- Creation ------------------------------------------------------------------------------

TfrmPreferences::TfrmPreferences(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmPreferences"));
    setWindowTitle(ToQt(SPrefCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this); // owned by the dialog
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // All six tabs in sight: the dialog grows to hold them rather than hiding some
    // behind scroll arrows.
    PageControl->tabBar()->setUsesScrollButtons(false);
    PageControl->tabBar()->setElideMode(Qt::ElideNone);
    layout->addWidget(PageControl);
    // Pages are added in this order, so each tab index matches SPrefPages and the help topic used
    // by btnHelpClick. Reordering these calls changes both.
    BuildGeneralPage();
    BuildViewPage();
    BuildPathsPage();
    BuildSystemPage();
    BuildLocationsPage();
    BuildCompressionPage();

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(1);
    btnOK = new QPushButton(ToQt(SPrefButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = new QPushButton(ToQt(SPrefButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnHelp = new QPushButton(ToQt(SPrefButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    // None of the three buttons is auto-default, so only OK, made default below, answers Enter
    // wherever the focus is.
    for (QPushButton* b : {btnOK, btnCancel, btnHelp}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        // A list that cannot be written stops OK with the application's error box;
        // the dialog stays open.
        try {
            btnOKClick();
        } catch (const std::exception& E) {
            ApplicationShowException(E);
        }
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });

    // The folder by its bytes, one whose name is not UTF-8 included.
    BrowseFolder = [this](const std::string& Start, std::string& Chosen) {
        // A replaceable member like PickColour, which BrowseInto checks before calling. It returns
        // whether a folder was chosen and puts that folder in Chosen.
        TFolderDialogRequest request;
        request.Owner = this;
        request.Caption = std::string(SBrowseFolderCaption);
        request.Text = std::string(SBrowseFolderText);
        request.InitialDir = Start;
        return DesktopServices().BrowseForFolder(request, Chosen);
    };
    resize(529, 368);
    CenterFormOnMainForm(this);
    // Runs last, once the pages exist; it is the only place SavedOptions is set.
    FormCreate();
}

void TfrmPreferences::FormCreate() {
    // The copy that Cancel restores. It is taken once per dialog object, at construction, and is
    // not refreshed on later shows.
    SavedOptions = ProgramOptions;
}

void TfrmPreferences::BuildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsGeneral"));
    PageControl->addTab(page, ToQt(SPrefPages[0]));
    auto* layout = new QVBoxLayout(page);
    auto* startup = new QGroupBox(ToQt(SStartupAction), page);
    auto* sl = new QVBoxLayout(startup);
    rbStartupNone = new QRadioButton(ToQt(SStartupActions[0]), startup);
    rbStartupNone->setObjectName(QStringLiteral("rbStartupNone"));
    rbStartupOpenDialog = new QRadioButton(ToQt(SStartupActions[1]), startup);
    rbStartupOpenDialog->setObjectName(QStringLiteral("rbStartupOpenDialog"));
    rbStartupLastArchive = new QRadioButton(ToQt(SStartupActions[2]), startup);
    rbStartupLastArchive->setObjectName(QStringLiteral("rbStartupLastArchive"));
    // The default until ShowGeneral picks the stored action; the three buttons share a group box,
    // so checking one unchecks the others.
    rbStartupNone->setChecked(true);
    for (QRadioButton* r : {rbStartupNone, rbStartupOpenDialog, rbStartupLastArchive}) {
        sl->addWidget(r);
    }
    layout->addWidget(startup);
    cbShowComment = NewCheck(page, "cbShowComment", SShowComment);
    cbStayOnTop = NewCheck(page, "cbStayOnTop", SStayOnTop);
    cbOEMConversion = NewCheck(page, "cbOEMConversion", SUseOEMConversion);
    cbExtractCorrupt = NewCheck(page, "cbExtractCorrupt", SExtractCorruptFiles);
    cbSplashScreen = NewCheck(page, "cbSplashScreen", SSplashScreen);
    cbRecycleBin = NewCheck(page, "cbRecycleBin", SUseRecBin);
    cbOldLimits = NewCheck(page, "cbOldLimits", SUseOldLimits);
    cbStoreFiles = NewCheck(page, "cbStoreFiles", SStoreFiles);
    for (QCheckBox* b : {cbShowComment, cbStayOnTop, cbOEMConversion, cbExtractCorrupt, cbSplashScreen,
                         cbRecycleBin, cbOldLimits, cbStoreFiles}) {
        layout->addWidget(b);
    }
    layout->addStretch(1);
}

void TfrmPreferences::BuildViewPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsView"));
    PageControl->addTab(page, ToQt(SPrefPages[1]));
    auto* layout = new QGridLayout(page);
    auto* columns = new QGroupBox(ToQt(SColumns), page);
    // Ten boxes on a page of twenty controls: the group's key leads to them.
    columns->setProperty(KeysByGroupProperty, true);
    auto* cl = new QVBoxLayout(columns);
    // Object names in column order; index i matches ProgramOptions.Columns[i] and SColumnNames[i].
    static constexpr const char* Names[10] = {
        "cbColName",   "cbColType", "cbColModified", "cbColSize",       "cbColRatio",
        "cbColPacked", "cbColCRC",  "cbColMethod",   "cbColAttributes", "cbColPath"};
    for (std::size_t i = 0; i < 10; ++i) {
        cbColumns[i] = NewCheck(columns, Names[i], SColumnNames[i]);
        cl->addWidget(cbColumns[i]);
    }
    // The first column cannot be hidden. Its box is always ticked and disabled, ShowColumns
    // re-ticks it, and StoreView therefore always stores it as visible.
    cbColumns[0]->setChecked(true);
    cbColumns[0]->setEnabled(false);
    btnDefaultColumns = new QPushButton(ToQt(SSetDefaults), page);
    btnDefaultColumns->setObjectName(QStringLiteral("btnDefaultColumns"));
    connect(btnDefaultColumns, &QPushButton::clicked, this, [this] { btnDefaultColumnsClick(); });
    auto* columnsSide = new QVBoxLayout;
    columnsSide->addWidget(columns);
    columnsSide->addWidget(btnDefaultColumns);
    // The columns group and its defaults button span rows 0–2 of grid column 0. The list-view
    // group, colours and menu style fill rows 0, 1 and 2 of grid column 1.
    layout->addLayout(columnsSide, 0, 0, 3, 1);

    auto* list = new QGroupBox(ToQt(SListViewGroup), page);
    auto* ll = new QVBoxLayout(list);
    cbFullRowSelect = NewCheck(list, "cbFullRowSelect", SFullRowSelect);
    cbShowIcons = NewCheck(list, "cbShowIcons", SShowIcons);
    cbShowGridLines = NewCheck(list, "cbShowGridLines", SShowGridLines);
    cbLowerCase = NewCheck(list, "cbLowerCase", SLowerCaseNames);
    for (QCheckBox* b : {cbFullRowSelect, cbShowIcons, cbShowGridLines, cbLowerCase}) {
        ll->addWidget(b);
    }
    layout->addWidget(list, 0, 1);

    auto* colours = new QGroupBox(ToQt(SColorsGroup), page);
    auto* form = new QFormLayout(colours);
    // Each entry pairs the member to fill with its object name and row caption, so the loop
    // creates the four colour lists in this order.
    const std::pair<TColorEdit**, std::pair<const char*, std::string_view>> edits[] = {
        {&ceSelBar, {"ceSelBar", SColourSelBar}},
        {&ceListView, {"ceListView", SColourListView}},
        {&ceSortCol, {"ceSortCol", SColourSortCol}},
        {&ceText, {"ceText", SColourText}}};
    for (const auto& e : edits) {
        *e.first = new TColorEdit(colours);
        (*e.first)->setObjectName(QString::fromLatin1(e.second.first));
        form->addRow(ToQt(e.second.second), *e.first);
    }
    btnDefaultColours = new QPushButton(ToQt(SSetDefaults), colours);
    btnDefaultColours->setObjectName(QStringLiteral("btnDefaultColours"));
    form->addRow(btnDefaultColours);
    connect(btnDefaultColours, &QPushButton::clicked, this, [this] { btnDefaultColoursClick(); });
    layout->addWidget(colours, 1, 1);

    auto* style = new QFormLayout;
    cbMenuStyle = NewList(page, "cbMenuStyle", SMenuStyles);
    style->addRow(ToQt(SMenuStyle), cbMenuStyle);
    layout->addLayout(style, 2, 1);
}

void TfrmPreferences::BuildPathsPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsPaths"));
    PageControl->addTab(page, ToQt(SPrefPages[2]));
    auto* layout = new QVBoxLayout(page);
    // Creates an edit with its browse button beside it and assigns both through the referenced
    // members.
    auto row = [&](QLineEdit*& Edit, const char* EditName, QToolButton*& Button, const char* ButtonName) {
        auto* h = new QHBoxLayout;
        Edit = NewEdit(page, EditName);
        Button = NewBrowseButton(page, ButtonName);
        h->addWidget(Edit);
        h->addWidget(Button);
        return h;
    };
    auto* tempLabel = new QLabel(ToQt(STempFolder), page);
    layout->addWidget(tempLabel);
    layout->addLayout(row(edTempDir, "edTempDir", sbTempDir, "sbTempDir"));
    // The buddy can only be set after row() has created edTempDir; the label's key then moves
    // focus to the edit.
    tempLabel->setBuddy(edTempDir);
    // Builds one group box per folder setting: a mode list, and below it the folder edit with its
    // browse button. The edit is enabled only for the specified-folder mode (see ShowMode and
    // ModeChange).
    auto group = [&](std::string_view Caption, QComboBox*& Mode, const char* ModeName, QLineEdit*& Edit,
                     const char* EditName, QToolButton*& Button, const char* ButtonName) {
        auto* box = new QGroupBox(page);
        auto* form = new QFormLayout(box);
        Mode = NewList(box, ModeName, SFolderModes);
        form->addRow(ToQt(Caption), Mode);
        auto* h = new QHBoxLayout;
        Edit = NewEdit(box, EditName);
        Button = NewBrowseButton(box, ButtonName);
        h->addWidget(Edit);
        h->addWidget(Button);
        form->addRow(CaptionLabel(SFolder, Edit, box), h);
        layout->addWidget(box);
    };
    group(SAddMode, cbAddMode, "cbAddMode", edAddDir, "edAddDir", sbAddDir, "sbAddDir");
    group(SOpenMode, cbOpenMode, "cbOpenMode", edOpenDir, "edOpenDir", sbOpenDir, "sbOpenDir");
    group(SExtractMode, cbExtractMode, "cbExtractMode", edExtractDir, "edExtractDir", sbExtractDir,
          "sbExtractDir");
    layout->addStretch(1);
    // The FFilling guard keeps FormShow's filling of the lists from running ModeChange, which
    // writes into ProgramOptions.
    connect(cbAddMode, &QComboBox::currentIndexChanged, this, [this] {
        if (!FFilling)
            cbAddModeChange();
    });
    connect(cbOpenMode, &QComboBox::currentIndexChanged, this, [this] {
        if (!FFilling)
            cbOpenModeChange();
    });
    connect(cbExtractMode, &QComboBox::currentIndexChanged, this, [this] {
        if (!FFilling)
            cbExtractModeChange();
    });
    connect(sbTempDir, &QToolButton::clicked, this, [this] { sbTempDirClick(); });
    connect(sbAddDir, &QToolButton::clicked, this, [this] { sbAddDirClick(); });
    connect(sbOpenDir, &QToolButton::clicked, this, [this] { sbOpenDirClick(); });
    connect(sbExtractDir, &QToolButton::clicked, this, [this] { sbExtractDirClick(); });
}

void TfrmPreferences::BuildSystemPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsSystem"));
    PageControl->addTab(page, ToQt(SPrefPages[3]));
    auto* layout = new QGridLayout(page);
    auto* assoc = new QGroupBox(ToQt(SAssociateWith), page);
    // Eighteen boxes are more than a page has letters for: the group's key leads to
    // them, and Tab moves on from one to the next.
    assoc->setProperty(KeysByGroupProperty, true);
    auto* al = new QGridLayout(assoc);
    for (std::size_t i = 0; i < cbAssociations.size(); ++i) {
        // Object names are "cb" followed by the box caption from SAssociationBoxes.
        const std::string name = "cb" + std::string(SAssociationBoxes[i]);
        cbAssociations[i] = NewCheck(assoc, name.c_str(), SAssociationBoxes[i]);
        // Row is i % 6 and column is i / 6, so eighteen boxes form six rows of three columns. The
        // note below spans row 6 across those three columns.
        al->addWidget(cbAssociations[i], static_cast<int>(i % 6), static_cast<int>(i / 6));
    }
    // Extensions of one file type (ZIP and ZIPX, LHA and LZH) share their association,
    // so their boxes move together.
    for (std::size_t i = 0; i < cbAssociations.size(); ++i) {
        // toggled is emitted only when a box really changes, so setting a partner to its current
        // state ends the chain. The handler is not guarded by FFilling and also runs while
        // ShowSystem fills the boxes, so the partner filled last decides the state of all boxes of
        // its type.
        connect(cbAssociations[i], &QCheckBox::toggled, this, [this, i](bool On) {
            const std::string type = ExtensionMimeType(std::string(PreferenceExtensions[i]));
            for (std::size_t j = 0; j < cbAssociations.size(); ++j) {
                if (j != i && ExtensionMimeType(std::string(PreferenceExtensions[j])) == type) {
                    cbAssociations[j]->setChecked(On);
                }
            }
        });
    }
    auto* note = new QLabel(ToQt(SAssociationsNotOpenableNote), assoc);
    note->setObjectName(QStringLiteral("lblNotOpenable"));
    note->setWordWrap(true);
    al->addWidget(note, 6, 0, 1, 3);
    layout->addWidget(assoc, 0, 0, 2, 1);
    auto* shortcuts = new QGroupBox(ToQt(SShortcuts), page);
    auto* sl = new QVBoxLayout(shortcuts);
    cbStartMenu = NewCheck(shortcuts, "cbStartMenu", SAddToStartMenu);
    cbDesktop = NewCheck(shortcuts, "cbDesktop", SAddToDesktop);
    sl->addWidget(cbStartMenu);
    sl->addWidget(cbDesktop);
    layout->addWidget(shortcuts, 0, 1);
    auto* shell = new QGroupBox(ToQt(SShellIntegration), page);
    auto* shl = new QVBoxLayout(shell);
    cbShellIntegrate = NewCheck(shell, "cbShellIntegrate", SIntegrateShell);
    btnContextMenus = new QPushButton(ToQt(SContextMenusButton), shell);
    btnContextMenus->setObjectName(QStringLiteral("btnContextMenus"));
    // Not auto-default, so Enter still triggers OK while this button has focus.
    btnContextMenus->setAutoDefault(false);
    shl->addWidget(cbShellIntegrate);
    shl->addWidget(btnContextMenus);
    layout->addWidget(shell, 1, 1);
    cbCheckAssociations = NewCheck(page, "cbCheckAssociations", SCheckAssociations);
    cbXPDialogs = NewCheck(page, "cbXPDialogs", SForceXPDialogs);
    layout->addWidget(cbCheckAssociations, 2, 0, 1, 2);
    layout->addWidget(cbXPDialogs, 3, 0, 1, 2);
    // Uses clicked, so only a user's click updates the button here; ShowSystem sets the button's
    // enabled state itself while filling.
    connect(cbShellIntegrate, &QCheckBox::clicked, this, [this] { cbShellIntegrateClick(); });
    connect(btnContextMenus, &QPushButton::clicked, this, [this] { btnContextMenusClick(); });
}

void TfrmPreferences::BuildLocationsPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsLocations"));
    PageControl->addTab(page, ToQt(SPrefPages[4]));
    auto* form = new QFormLayout(page);
    auto pathRow = [&](QLineEdit*& Edit, const char* EditName, QToolButton*& Button, const char* ButtonName) {
        auto* h = new QHBoxLayout;
        Edit = NewEdit(page, EditName);
        Button = NewBrowseButton(page, ButtonName);
        h->addWidget(Edit);
        h->addWidget(Button);
        return h;
    };
    QLayout* viewerRow = pathRow(edViewer, "edViewer", sbViewerPath, "sbViewerPath");
    form->addRow(CaptionLabel(SViewer, edViewer, page), viewerRow);
    cbVirusProg = NewList(page, "cbVirusProg", SVirusScanners);
    form->addRow(ToQt(SChooseVirusProgram), cbVirusProg);
    QLayout* programRow = pathRow(edProgName, "edProgName", sbProgNamePath, "sbProgNamePath");
    form->addRow(CaptionLabel(SProgramName, edProgName, page), programRow);
    edParams = NewEdit(page, "edParams");
    form->addRow(ToQt(SParameters), edParams);
    cbRunMinimized = NewCheck(page, "cbRunMinimized", SRunMinimized);
    form->addRow(cbRunMinimized);
    connect(sbViewerPath, &QToolButton::clicked, this, [this] { sbViewerPathClick(); });
    connect(sbProgNamePath, &QToolButton::clicked, this, [this] { sbProgNamePathClick(); });
    // The FFilling guard stops the preset of the saved scanner from overwriting the saved program
    // and parameters while the page is filled.
    connect(cbVirusProg, &QComboBox::currentIndexChanged, this, [this] {
        if (!FFilling) {
            cbVirusProgChange();
        }
    });
}

void TfrmPreferences::BuildCompressionPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsCompression"));
    PageControl->addTab(page, ToQt(SPrefPages[5]));
    auto* layout = new QGridLayout(page);
    auto* comp = new QGroupBox(ToQt(SCompressionGroup), page);
    auto* form = new QFormLayout(comp);
    // The rows follow MethodRows; MethodIndexFor and MethodFromIndex convert between rows and
    // stored values.
    cbCompMethod = NewList(comp, "cbCompMethod", SCompMethods);
    form->addRow(ToQt(SMethod), cbCompMethod);
    cbAction = NewList(comp, "cbAction", SActions);
    form->addRow(ToQt(SActionLabel), cbAction);
    cbSpanning = NewList(comp, "cbSpanning", SSplitSizes);
    form->addRow(ToQt(SSplitSize), cbSpanning);
    layout->addWidget(comp, 0, 0, 1, 2);
    auto* left = new QVBoxLayout;
    cbUseEncryption = NewCheck(page, "cbUseEncryption", SUseEncryption);
    cbSignFiles = NewCheck(page, "cbSignFiles", SSignFiles);
    cbUseUTF8 = NewCheck(page, "cbUseUTF8", SUseUTF8);
    cbWavCompression = NewCheck(page, "cbWavCompression", SWavCompression);
    cbJpegCompression = NewCheck(page, "cbJpegCompression", SJpegCompression);
    for (QCheckBox* b : {cbUseEncryption, cbSignFiles, cbUseUTF8, cbWavCompression, cbJpegCompression}) {
        left->addWidget(b);
    }
    auto* right = new QVBoxLayout;
    cbIncludeSubfolders = NewCheck(page, "cbIncludeSubfolders", SIncludeSubfolders);
    cbIncludeSystem = NewCheck(page, "cbIncludeSystem", SIncludeSystemFiles);
    cbSaveFullPath = NewCheck(page, "cbSaveFullPath", SSaveFullPath);
    cbIncludeArchiveSet = NewCheck(page, "cbIncludeArchiveSet", SIncludeArchiveSet);
    cbStoreDOSName = NewCheck(page, "cbStoreDOSName", SStoreDOSName);
    cbResetArchiveBit = NewCheck(page, "cbResetArchiveBit", SResetArchiveBit);
    for (QCheckBox* b : {cbIncludeSubfolders, cbIncludeSystem, cbSaveFullPath, cbIncludeArchiveSet,
                         cbStoreDOSName, cbResetArchiveBit}) {
        right->addWidget(b);
    }
    layout->addLayout(left, 1, 0);
    layout->addLayout(right, 1, 1);
    // An empty stretching row 2 keeps the groups at the top when the page is taller than they
    // need.
    layout->setRowStretch(2, 1);
}

// --- Showing ---------------------------------------------------------------------------------

void TfrmPreferences::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // The controls are refilled only for shows the program asks for, such as show or exec. A
    // spontaneous show from the window system, such as restoring a minimised window, does not
    // refill them, so unsaved edits survive it.
    if (!Event->spontaneous()) {
        FormShow();
    }
}

void TfrmPreferences::changeEvent(QEvent* Event) {
    TMyCustomForm::changeEvent(Event);
    // FActivated limits FormActivate to the dialog's first activation.
    if (Event->type() == QEvent::ActivationChange && isActiveWindow() && !FActivated) {
        FActivated = true;
        FormActivate();
    }
}

void TfrmPreferences::FormActivate() {
    // Without a main window (veskaction) the dialog is the program's only window; Qt
    // keeps no hidden application window with a task-bar entry of its own, so there is
    // nothing further to hide.
    if (HideApplicationWindow && MainWindowHandle != nullptr && MainWindowHandle->window() != window()) {
        MainWindowHandle->window()->hide();
    }
}

void TfrmPreferences::FormShow() {
    // FFilling silences the handlers of the mode and scanner lists while the controls are set; it
    // must be cleared at the end, or user changes would be ignored.
    FFilling = true;
    ShowGeneral();
    ShowView();
    ShowPaths();
    ShowSystem();
    ShowLocations();
    ShowCompression();
    FFilling = false;
}

void TfrmPreferences::ShowGeneral() {
    const TOptions& o = ProgramOptions;
    // Any StartupAction other than 1 or 2 shows as none, and StoreGeneral then stores 0.
    rbStartupOpenDialog->setChecked(o.StartupAction == 1);
    rbStartupLastArchive->setChecked(o.StartupAction == 2);
    rbStartupNone->setChecked(o.StartupAction != 1 && o.StartupAction != 2);
    cbShowComment->setChecked(o.ShowComment);
    cbStayOnTop->setChecked(o.StayOnTop);
    cbOEMConversion->setChecked(o.UseOEMConversion);
    cbExtractCorrupt->setChecked(o.ExtractCorruptFiles);
    cbSplashScreen->setChecked(o.SplashScreen);
    cbRecycleBin->setChecked(o.UseRecBin);
    cbOldLimits->setChecked(o.UseOldLimits);
    cbStoreFiles->setChecked(o.StoreFiles);
}

void TfrmPreferences::ShowColumns() {
    // Starts at 1 because column 0 is always ticked.
    for (std::size_t i = 1; i < cbColumns.size(); ++i) {
        cbColumns[i]->setChecked(ProgramOptions.Columns[i].Visible);
    }
    cbColumns[0]->setChecked(true);
}

void TfrmPreferences::ShowColours() {
    ceSelBar->SetSelected(ProgramOptions.ColourSelBar);
    ceListView->SetSelected(ProgramOptions.ColourListView);
    ceSortCol->SetSelected(ProgramOptions.ColourSortCol);
    ceText->SetSelected(ProgramOptions.ColourText);
}

void TfrmPreferences::ShowView() {
    ShowColumns();
    cbFullRowSelect->setChecked(ProgramOptions.FullRowSelect);
    cbShowIcons->setChecked(ProgramOptions.ShowIcons);
    cbShowGridLines->setChecked(ProgramOptions.ShowGridLines);
    cbLowerCase->setChecked(ProgramOptions.LowerCaseNames);
    ShowColours();
    // A style beyond the list shows no selection, and StoreView then leaves MenuStyle as it was.
    cbMenuStyle->setCurrentIndex(ProgramOptions.MenuStyle < cbMenuStyle->count() ? ProgramOptions.MenuStyle
                                                                                 : -1);
}

void TfrmPreferences::ShowMode(QComboBox* Mode, QLineEdit* Edit, std::int32_t Value,
                               const std::string& Folder) {
    // A value outside the list shows no selection, and StoreMode then keeps the stored mode and
    // folder. Only the specified-folder mode shows the folder and enables the edit; every other
    // mode empties and disables it.
    Mode->setCurrentIndex(Value >= 0 && Value < Mode->count() ? Value : -1);
    if (Value == fldSpecified) {
        Edit->setText(PathToQt(LongPathForm(Folder)));
        Edit->setEnabled(true);
    } else {
        Edit->clear();
        Edit->setEnabled(false);
    }
}

void TfrmPreferences::ShowPaths() {
    edTempDir->setText(PathToQt(LongPathForm(ProgramOptions.TempDir)));
    ShowMode(cbAddMode, edAddDir, ProgramOptions.AddMode, ProgramOptions.AddDir);
    ShowMode(cbOpenMode, edOpenDir, ProgramOptions.OpenMode, ProgramOptions.ZipDir);
    ShowMode(cbExtractMode, edExtractDir, ProgramOptions.ExtractMode, ProgramOptions.ExtractDir);
}

void TfrmPreferences::ShowSystem() {
    for (std::size_t i = 0; i < cbAssociations.size(); ++i) {
        const std::string ext(PreferenceExtensions[i]);
        // A type Vesk cannot open stays unticked, and OK takes away an association an
        // older version made.
        const bool openable = IsExtensionOpenable(ext);
        cbAssociations[i]->setChecked(openable && IsExtensionAssociated(ext));
        cbAssociations[i]->setEnabled(openable);
        cbAssociations[i]->setToolTip(
            openable ? QString() : ToQt(Format(SAssociationNotOpenable, {std::string(SAssociationBoxes[i])})));
    }
    // The Start Menu is the user's application menu, which needs no elevation here.
    cbStartMenu->setChecked(ShortcutExists(GetStartMenuFolder()));
    // When elevation is needed, the Start Menu box is shown off and disabled, and ApplySystemPage
    // leaves that shortcut alone.
    cbStartMenu->setEnabled(!AssociationsNeedElevation);
    if (AssociationsNeedElevation) {
        cbStartMenu->setChecked(false);
    }
    cbDesktop->setChecked(ShortcutExists(GetDesktopFolder()));
    cbShellIntegrate->setChecked(ProgramOptions.UseShellExts);
    // Follows the shell box; cbShellIntegrateClick keeps the two in step afterwards.
    btnContextMenus->setEnabled(cbShellIntegrate->isChecked());
    cbCheckAssociations->setChecked(ProgramOptions.CheckAssociations);
    // The file dialogs of this desktop have no older style to choose from: the box
    // stays off, as on the systems whose dialogs had only one style.
    cbXPDialogs->setChecked(AssociationsNeedElevation && ProgramOptions.ForceXPDialogs);
    cbXPDialogs->setEnabled(AssociationsNeedElevation);
    // The snapshot SystemPageChanged compares against on OK, taken once all boxes are filled and
    // then adjusted by the loop below.
    FSnapshot = SystemBoxes();
    // A type Vesk cannot open that an older version took counts as ticked before, so
    // that OK gives it back.
    for (std::size_t i = 0; i < cbAssociations.size(); ++i) {
        const std::string ext(PreferenceExtensions[i]);
        // Example: an associated type that cannot be opened has its box unticked and disabled,
        // while its snapshot entry is true. SystemPageChanged therefore reports a change, and OK
        // runs ApplySystemPage, which removes the association unless a ticked box shares its MIME
        // type.
        if (!IsExtensionOpenable(ext) && IsExtensionAssociated(ext)) {
            FSnapshot[i] = true;
        }
    }
}

void TfrmPreferences::ShowLocations() {
    const TOptions& o = ProgramOptions;
    edViewer->setText(PathToQt(o.Viewer));
    // A scanner out of range shows no selection, and StoreLocations keeps the old ScannerType.
    cbVirusProg->setCurrentIndex(o.ScannerType >= 0 && o.ScannerType < cbVirusProg->count() ? o.ScannerType
                                                                                            : -1);
    // An empty saved program or parameter string shows the preset of the saved scanner instead; OK
    // then stores whatever the box shows.
    edProgName->setText(
        PathToQt(o.VirusScanner.empty() ? ScannerProgramPreset(o.ScannerType) : o.VirusScanner));
    edParams->setText(ToQt(o.VirusParams.empty() ? ScannerParamsPreset(o.ScannerType) : o.VirusParams));
    cbRunMinimized->setChecked(o.VirusRunMinimized);
}

void TfrmPreferences::ShowCompression() {
    const TOptions& o = ProgramOptions;
    // MethodIndexFor can return -1, which shows no selection.
    cbCompMethod->setCurrentIndex(MethodIndexFor(o.CompMethod, o.CompLevel));
    cbAction->setCurrentIndex(o.Action < cbAction->count() ? o.Action : -1);
    cbSpanning->setCurrentIndex(o.Spanning < cbSpanning->count() ? o.Spanning : -1);
    cbUseEncryption->setChecked(o.UseEncryption);
    cbSignFiles->setChecked(o.SignFiles);
    cbUseUTF8->setChecked(o.UseUTF8);
    cbWavCompression->setChecked(o.WavCompression);
    cbJpegCompression->setChecked(o.JpegCompression);
    cbIncludeSubfolders->setChecked(o.IncludeSubfolders);
    cbIncludeSystem->setChecked(o.IncludeSystemFiles);
    cbSaveFullPath->setChecked(o.SaveFullPath);
    cbIncludeArchiveSet->setChecked(o.IncludeArchiveSet);
    cbStoreDOSName->setChecked(o.StoreDOSName);
    cbResetArchiveBit->setChecked(o.ResetArchiveBit);
}

// Entries 0–17 hold the association boxes, so this relies on cbAssociations having eighteen
// entries. Entries 18–22 hold Start Menu, desktop, shell integration, association check and dialog
// style, in that order. The layout only has to agree between this function and FSnapshot, which is
// filled from it.
std::array<bool, 23> TfrmPreferences::SystemBoxes() const {
    std::array<bool, 23> states{};
    for (std::size_t i = 0; i < cbAssociations.size(); ++i) {
        states[i] = cbAssociations[i]->isChecked();
    }
    states[18] = cbStartMenu->isChecked();
    states[19] = cbDesktop->isChecked();
    states[20] = cbShellIntegrate->isChecked();
    states[21] = cbCheckAssociations->isChecked();
    states[22] = cbXPDialogs->isChecked();
    return states;
}

// True when any System box differs from the state ShowSystem recorded. OK touches associations and
// shortcuts only in that case, so opening the dialog and pressing OK rewrites nothing there.
bool TfrmPreferences::SystemPageChanged() const {
    return SystemBoxes() != FSnapshot;
}

// --- Immediate changes ---------------------------------------------------------------------

void TfrmPreferences::btnDefaultColumnsClick() {
    // Writes the defaults straight into ProgramOptions and shows them; Cancel undoes this through
    // SavedOptions.
    SetDefaultColumns(ProgramOptions);
    ShowColumns();
}

void TfrmPreferences::btnDefaultColoursClick() {
    // Also written to ProgramOptions at once; the sort-column default comes from SortColumnColour.
    ProgramOptions.ColourSelBar = DefaultSelBarColour;
    ProgramOptions.ColourSortCol = SortColumnColour;
    ProgramOptions.ColourListView = DefaultListViewColour;
    ProgramOptions.ColourText = DefaultTextColour;
    ShowColours();
}

void TfrmPreferences::ModeChange(QComboBox* Mode, QLineEdit* Edit, std::string& Folder) {
    // Runs only on user changes, because of the FFilling guard. Switching to the specified-folder
    // mode enables the edit and copies its current text into Folder at once. Any other mode
    // empties and disables the edit and leaves Folder alone. On OK, StoreMode sets the mode and
    // folder again.
    if (Mode->currentIndex() == fldSpecified) {
        Edit->setEnabled(true);
        Folder = TypedPath(Edit);
    } else {
        Edit->clear();
        Edit->setEnabled(false);
    }
}

void TfrmPreferences::cbAddModeChange() {
    ModeChange(cbAddMode, edAddDir, ProgramOptions.AddDir);
}

void TfrmPreferences::cbOpenModeChange() {
    ModeChange(cbOpenMode, edOpenDir, ProgramOptions.ZipDir);
}

void TfrmPreferences::cbExtractModeChange() {
    ModeChange(cbExtractMode, edExtractDir, ProgramOptions.ExtractDir);
}

void TfrmPreferences::BrowseInto(QLineEdit* Edit) {
    std::string chosen;
    // The browser starts at the typed folder, with ~ expanded, in long form and without a trailing
    // separator. Cancelling the browser leaves the edit unchanged.
    if (BrowseFolder && BrowseFolder(BrowseStart(TypedPath(Edit)), chosen)) {
        Edit->setText(PathToQt(chosen));
    }
}

void TfrmPreferences::sbTempDirClick() {
    BrowseInto(edTempDir);
}

void TfrmPreferences::sbAddDirClick() {
    BrowseInto(edAddDir);
}

void TfrmPreferences::sbOpenDirClick() {
    BrowseInto(edOpenDir);
}

void TfrmPreferences::sbExtractDirClick() {
    BrowseInto(edExtractDir);
}

void TfrmPreferences::BrowseProgram(QLineEdit* Edit) {
    TFileDialogRequest r;
    r.Owner = this;
    r.Title = std::string(SBrowseCaption);
    r.Filter = std::string(SProgramsFilter);
    const std::string current = TypedPath(Edit);
    // The file dialog starts at the typed program only when it names an existing file; otherwise
    // it opens at its own default place.
    if (!current.empty() && FileExists(current)) {
        r.InitialDir = ExtractFilePath(current);
        r.FileName = ExtractFileName(current);
    }
    std::string chosen;
    if (DesktopServices().OpenFileDialog(r, chosen)) {
        Edit->setText(PathToQt(chosen));
    }
}

void TfrmPreferences::sbViewerPathClick() {
    BrowseProgram(edViewer);
}

void TfrmPreferences::sbProgNamePathClick() {
    BrowseProgram(edProgName);
}

void TfrmPreferences::cbVirusProgChange() {
    // Choosing a scanner replaces both boxes with its preset; the first two entries and -1 clear
    // them.
    const int i = cbVirusProg->currentIndex();
    edProgName->setText(PathToQt(ScannerProgramPreset(i)));
    edParams->setText(ToQt(ScannerParamsPreset(i)));
}

void TfrmPreferences::cbShellIntegrateClick() {
    btnContextMenus->setEnabled(cbShellIntegrate->isChecked());
}

void TfrmPreferences::btnContextMenusClick() {
    TfrmContextMenus menus; // no owner; the result does not matter
    menus.exec();
}

void TfrmPreferences::btnHelpClick() {
    // The topic is chosen by tab index, which follows the order of the Build calls in the
    // constructor. A tab without a topic shows no help.
    const int page = PageControl->currentIndex();
    if (page >= 0 && page < static_cast<int>(SPrefHelpTopics.size())) {
        ShowFormHelp(this, SPrefHelpTopics[static_cast<std::size_t>(page)]);
    }
}

// --- OK and Cancel ------------------------------------------------------------------------

void TfrmPreferences::StoreGeneral() {
    TOptions& o = ProgramOptions;
    // Last archive takes precedence over the open dialog; with neither ticked, 0 is stored.
    o.StartupAction = rbStartupLastArchive->isChecked() ? 2 : rbStartupOpenDialog->isChecked() ? 1 : 0;
    o.ShowComment = cbShowComment->isChecked();
    o.StayOnTop = cbStayOnTop->isChecked();
    o.UseOEMConversion = cbOEMConversion->isChecked();
    o.ExtractCorruptFiles = cbExtractCorrupt->isChecked();
    o.SplashScreen = cbSplashScreen->isChecked();
    o.UseRecBin = cbRecycleBin->isChecked();
    o.UseOldLimits = cbOldLimits->isChecked();
    o.StoreFiles = cbStoreFiles->isChecked();
}

void TfrmPreferences::StoreView() {
    TOptions& o = ProgramOptions;
    // Includes column 0, whose box is always ticked, so that column is always stored as visible.
    for (std::size_t i = 0; i < cbColumns.size(); ++i) {
        o.Columns[i].Visible = cbColumns[i]->isChecked();
    }
    o.FullRowSelect = cbFullRowSelect->isChecked();
    o.ShowIcons = cbShowIcons->isChecked();
    o.ShowGridLines = cbShowGridLines->isChecked();
    o.LowerCaseNames = cbLowerCase->isChecked();
    // With no selection the stored style is kept.
    if (cbMenuStyle->currentIndex() >= 0) {
        o.MenuStyle = static_cast<std::uint8_t>(cbMenuStyle->currentIndex());
    }
    // A colour list left on its custom entry stores its FCustom value.
    o.ColourSelBar = ceSelBar->Selected();
    o.ColourListView = ceListView->Selected();
    o.ColourSortCol = ceSortCol->Selected();
    o.ColourText = ceText->Selected();
}

void TfrmPreferences::StoreMode(QComboBox* Mode, QLineEdit* Edit, std::int32_t& Value, std::string& Folder) {
    // With no selection it returns before writing anything. The documents, active-archive and
    // system-default modes fetch their folder now, at OK, and the specified mode takes the typed
    // path. Any other mode keeps the stored folder.
    const int mode = Mode->currentIndex();
    if (mode < 0) {
        return;
    }
    Value = mode;
    switch (mode) {
    case fldDocuments:
        Folder = GetDocumentsFolder();
        break;
    case fldActiveArchive:
        Folder = LastArchiveFolder;
        break;
    case fldSystemDefault:
        Folder = GetCurrentDir();
        break;
    case fldSpecified:
        Folder = TypedPath(Edit);
        break;
    default:
        break; // the most recent folder stays
    }
}

void TfrmPreferences::StorePaths() {
    // Stored as typed, with ~ expanded, even when the box is empty.
    ProgramOptions.TempDir = TypedPath(edTempDir);
    StoreMode(cbAddMode, edAddDir, ProgramOptions.AddMode, ProgramOptions.AddDir);
    StoreMode(cbOpenMode, edOpenDir, ProgramOptions.OpenMode, ProgramOptions.ZipDir);
    StoreMode(cbExtractMode, edExtractDir, ProgramOptions.ExtractMode, ProgramOptions.ExtractDir);
}

bool TfrmPreferences::ShortcutExists(const std::string& Folder) {
    // A shortcut under either the current or the earlier file name counts as present, so the box
    // shows ticked for both.
    return FileExists(Folder + "/" + std::string(SShortcutFileName)) ||
           FileExists(Folder + "/" + std::string(SLegacyShortcutFileName));
}

void TfrmPreferences::ApplyShortcut(bool Wanted, const std::string& Folder, std::string_view FailureText) {
    const std::string file = Folder + "/" + std::string(SShortcutFileName);
    // A shortcut of the earlier name goes either way: removed, or replaced by this one.
    const std::string legacy = Folder + "/" + std::string(SLegacyShortcutFileName);
    if (FileExists(legacy)) {
        std::remove(legacy.c_str());
    }
    if (!Wanted) {
        if (FileExists(file)) {
            std::remove(file.c_str());
        }
        return;
    }
    // ProgramFolder is joined without a separator, so it has to end with one. If that program file
    // is missing, no shortcut is created and no error is shown.
    const std::string target = ProgramFolder + "veskmain";
    if (!FileExists(target)) {
        return;
    }
    if (!CreateShortcutFile(file, std::string(SShortcutLinkName), target,
                            std::string(SShortcutDescription))) {
        // Shows the message the caller passed for this shortcut, such as the Start Menu or desktop
        // text.
        ShowErrorMessage(std::string(FailureText), true);
    }
}

void TfrmPreferences::ApplySystemPage() {
    // These three options are written only when some System box changed, because this function
    // runs only then.
    ProgramOptions.ForceXPDialogs = cbXPDialogs->isChecked();
    ProgramOptions.CheckAssociations = cbCheckAssociations->isChecked();
    // Whether the file manager's extension is installed is not veskmain's business.
    ProgramOptions.UseShellExts = cbShellIntegrate->isChecked();
    // Collects the MIME types of all ticked boxes first, so the second loop can tell whether an
    // unticked extension's type is still wanted. Example: with ZIP ticked and ZIPX unticked, ZIPX
    // keeps its association because both share a type.
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < cbAssociations.size(); ++i) {
        if (cbAssociations[i]->isChecked()) {
            wanted.push_back(ExtensionMimeType(std::string(PreferenceExtensions[i])));
        }
    }
    for (std::size_t i = 0; i < cbAssociations.size(); ++i) {
        const std::string ext(PreferenceExtensions[i]);
        if (cbAssociations[i]->isChecked()) {
            AssociateExtension(ext);
        } else if (std::find(wanted.begin(), wanted.end(), ExtensionMimeType(ext)) == wanted.end()) {
            // A checked box of the same type keeps the type.
            UnassociateExtension(ext);
        }
    }
    if (!AssociationsNeedElevation) {
        ApplyShortcut(cbStartMenu->isChecked(), GetStartMenuFolder(), SStartMenuShortcutFailed);
    }
    // The desktop shortcut is applied whether or not elevation is needed, unlike the Start Menu
    // one.
    ApplyShortcut(cbDesktop->isChecked(), GetDesktopFolder(), SDesktopShortcutFailed);
}

void TfrmPreferences::StoreLocations() {
    TOptions& o = ProgramOptions;
    o.Viewer = TypedPath(edViewer);
    if (cbVirusProg->currentIndex() >= 0) {
        o.ScannerType = cbVirusProg->currentIndex();
    }
    o.VirusScanner = TypedPath(edProgName);
    // Parameters are stored exactly as typed: FromQt is used rather than TypedPath, so a leading ~
    // is not expanded.
    o.VirusParams = FromQt(edParams->text());
    o.VirusRunMinimized = cbRunMinimized->isChecked();
}

void TfrmPreferences::StoreCompression() {
    TOptions& o = ProgramOptions;
    // An empty selection (-1) stores method 0 with level 2; see MethodFromIndex.
    o.CompMethod = MethodFromIndex(cbCompMethod->currentIndex());
    o.CompLevel = LevelFromIndex(cbCompMethod->currentIndex());
    if (cbAction->currentIndex() >= 0) {
        o.Action = static_cast<std::uint8_t>(cbAction->currentIndex());
    }
    if (cbSpanning->currentIndex() >= 0) {
        o.Spanning = static_cast<std::uint8_t>(cbSpanning->currentIndex());
    }
    o.UseEncryption = cbUseEncryption->isChecked();
    o.SignFiles = cbSignFiles->isChecked();
    o.UseUTF8 = cbUseUTF8->isChecked();
    o.WavCompression = cbWavCompression->isChecked();
    o.JpegCompression = cbJpegCompression->isChecked();
    o.IncludeSubfolders = cbIncludeSubfolders->isChecked();
    o.IncludeSystemFiles = cbIncludeSystem->isChecked();
    o.SaveFullPath = cbSaveFullPath->isChecked();
    o.IncludeArchiveSet = cbIncludeArchiveSet->isChecked();
    o.StoreDOSName = cbStoreDOSName->isChecked();
    o.ResetArchiveBit = cbResetArchiveBit->isChecked();
}

void TfrmPreferences::btnOKClick() {
    // Pages are stored into ProgramOptions in this order. If a step throws, the pages before it
    // are already written and done is not reached; the constructor's lambda shows the error, and a
    // later Cancel restores SavedOptions.
    StoreGeneral();
    StoreView();
    StorePaths();
    if (SystemPageChanged()) {
        ApplySystemPage();
    }
    StoreLocations();
    StoreCompression();
    done(mrOk);
}

void TfrmPreferences::btnCancelClick() {
    // Undoes every change written while the dialog was open, including those from the default
    // buttons and mode changes.
    ProgramOptions = SavedOptions;
    QDialog::done(mrCancel);
}

// Escape and closing the window both come here, so they restore SavedOptions just as Cancel does.
void TfrmPreferences::reject() {
    btnCancelClick();
}

} // namespace vesk
