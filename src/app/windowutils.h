#pragma once

class QEvent;
class QMainWindow;
class QWidget;

// The program's main window: the first top-level widget that is a
// QMainWindow; null when there is none.
QMainWindow* FindMainWindow();
// Posts the event to the main window (which takes ownership); without a
// main window the event is deleted.
void PostToMainWindow(QEvent* event);
// Shows, un-minimises, raises and activates the widget's window; a modal
// window the program is waiting on stays in front of it.
void BringToFront(QWidget* widget);
