#pragma once
// A message's readable text as linked text, one section of 60,000 UTF-16
// units at a time when it is longer, so a very long message is never laid
// out whole. Several sections get the heading "Long message · section i of
// n" and a row of "Previous section" / "Next section" above and below the
// text; a link cut by a section boundary is not offered as a link. After a
// section change the enclosing scroll area brings the top of this view to
// the top of the visible area.
//
// Object names: "plainMessageBody", "longMessageHeading", the rows
// "text-navigation-top" / "text-navigation-bottom" with the buttons
// "text-previous-top", "text-next-top", "text-previous-bottom",
// "text-next-bottom".

#include "ui/reading/message_text_style.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace veltrano::content {
class WebLinkLauncher;
}

namespace veltrano::ui {

class LinkedMessageText;

class PlainMessageBody : public QWidget {
    Q_OBJECT

public:
    PlainMessageBody(QString text, MessageTextStyle style, const content::WebLinkLauncher &launcher,
                     QWidget *parent = nullptr);

    // A text that differs by value starts again at the first section.
    void setText(QString text);
    void setTextStyle(const MessageTextStyle &style);

    qsizetype section() const { return _section; }
    qsizetype sectionCount() const { return _sectionCount; }
    // Shows section `index` (within range) and scrolls to this view's top.
    void goToSection(qsizetype index);
    void restart();

private:
    struct NavigationRow {
        QWidget *row;
        QPushButton *previous;
        QPushButton *next;
    };
    NavigationRow makeNavigationRow(const QString &place);
    void render();
    void scrollToTopAfterLayout();

    QString _text;
    qsizetype _sectionCount;
    qsizetype _section = 0;
    QLabel *_heading;
    NavigationRow _top;
    LinkedMessageText *_linked;
    NavigationRow _bottom;
};

} // namespace veltrano::ui
