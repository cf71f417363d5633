#pragma once

#include <QString>

class QWidget;
class TDBGrid;

// The main window's size and place and the widths the user gave the grid's columns, kept
// between runs in a section of their own in Login.ini.
namespace WindowPlacement {

// The section, and its keys: Left, Top (the frame's), Width, Height (the client area's) and
// Columns, "title:width" pairs separated by commas, the titles percent-encoded.
extern const QString kSection;

// Gives `window` and `grid` what the file keeps. A size that is missing, garbled or outside what
// the screen can show keeps the window as it is (false); a place off every screen, or garbled,
// centres it on its screen. Widths that are garbled are left out.
bool Restore(const QString& fileName, QWidget& window, TDBGrid& grid);

// Writes what `window` and `grid` show now into the file, where the file exists (so that the
// first Connect still offers the first-run values). A file that can't be written keeps what it
// had: saving is a convenience.
void Save(const QString& fileName, const QWidget& window, const TDBGrid& grid);

}  // namespace WindowPlacement
