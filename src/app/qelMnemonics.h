// Alt+letter keys of the program's windows. Every captioned control of a dialog and every
// entry of a menu gets a key of its own, marked the platform's way with '&' in front of
// the letter; the shown text stays the same. Keys are chosen here, from the texts, so
// that a dialog or menu changed later still has unique keys without anyone counting
// letters by hand: a letter a text already marks is kept, the others take the first free
// letter of a word, then any free letter of the text.
#pragma once

class QMenu;
class QMenuBar;
class QWidget;

namespace vesk {

// The dynamic property that a group box carries when its controls are reached through
// the group's own key (Tab then moves between them): a page with more like boxes than
// there are letters, such as the list of file types.
inline constexpr const char* KeysByGroupProperty = "veskKeysByGroup";

// Keys for every button, check box, radio button, group box, tab and buddied label of
// Window, unique among what can be seen at once: each page of a tab or stacked widget
// shares the keys around it and may reuse those of the other pages. Keeps the keys the
// texts already hold wherever they are still unique; safe to run again after a text
// changed.
void AssignMnemonics(QWidget* Window);

// Keys for the entries of Menu, unique within it, and of its submenus, each on its own;
// they are chosen again each time the menu opens, so entries added later get one too.
void AssignMenuMnemonics(QMenu* Menu);

// Keys for the menus of Bar (Alt+letter opens one) and the entries of each menu.
void AssignMenuBarMnemonics(QMenuBar* Bar);

// F10 opens the first menu of Bar that can be opened, as on every desktop.
void InstallMenuBarKey(QWidget* Window, QMenuBar* Bar);

} // namespace vesk
