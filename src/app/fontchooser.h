#pragma once

#include <QFont>

class QWidget;

// Lets the user choose a font in a modal dialog over `parent` (its window),
// starting from `initial` when it names a family. True when the user chose
// one (*chosen holds it: family, point size, weight, italic); false when
// the user cancelled, and *chosen is left as it was.
//
// On Linux this is Qt's font dialog. On Windows it is the system's own
// (ChooseFontW): Qt 5's dialog lists the system GUI font "MS Shell Dlg 2"
// whether or not GDI can enumerate a face for it (an alias of Tahoma in the
// FontSubstitutes registry key), and where it cannot (the alias's font
// missing, as in a Wine without its own fonts, or a substitute pointing at
// a font that was removed) the dialog reads a null pointer as soon as it
// opens on that family or the user picks it.
//
// (Not named ChooseFont: windows.h makes that a macro.)
//
// GUI thread only.
bool PickFont(const QFont& initial, QWidget* parent, QFont* chosen);
