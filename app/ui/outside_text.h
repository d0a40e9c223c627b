#pragma once
// Text from outside the program (a sender's headers, a server's sentence, a
// folder, account or file name) shown as the text it is, never interpreted.
//
// Qt reads a string as rich text wherever it guesses that it "might be"
// HTML: a QLabel left in AutoText, every tool tip, and a message box's
// informative text (QMessageBox::setTextFormat does not reach that label in
// Qt 6.4, and the label opens links by itself). Rich text draws pictures from
// local paths, so a name holding <img src="/dev/zero"> reads that file, and
// an anchor becomes a link that bypasses the link gate. Window titles take
// "[*]" as the unsaved-changes mark, and button and menu texts take "&" as a
// mnemonic. Every place that shows outside text goes through these.
//
// Each of them also closes the direction controls the text leaves open
// (closedDirectionControls), so no override reaches past it. Outside text
// put into a sentence of the program goes in isolated (isolatedText), and
// file and attachment names are shown without their direction controls
// (withoutDirectionControls); see core/direction_controls.h.

#include "core/direction_controls.h"

#include <QString>

class QAction;
class QLabel;
class QMessageBox;
class QWidget;

namespace veltrano::ui {

// A label that shows `text` literally.
QLabel *plainLabel(const QString &text, QWidget *parent, const QString &objectName = {});

// A tool tip that Qt shows as `text`: unchanged when Qt takes it for plain
// text, else escaped rich text whose only markup is the paragraph around it.
QString outsideToolTip(const QString &text);

// A window title that shows `text`: every "[*]" doubled, which Qt shows as
// one "[*]".
QString outsideWindowTitle(const QString &text);

// A button or menu entry text that shows `text`: every "&" doubled, so none
// becomes a mnemonic.
QString outsideButtonText(const QString &text);

// A menu entry that shows `text` literally, in its text and in the tool tip
// Qt would otherwise derive from it.
void setOutsideText(QAction &action, const QString &text);

// The box's title, text and informative text, each shown literally; no
// label of the box opens a link.
void setOutsideTexts(QMessageBox &box, const QString &title, const QString &text, const QString &informative);

} // namespace veltrano::ui
