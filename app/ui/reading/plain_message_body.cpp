/*
 * Shows a message's text through one LinkedMessageText, split into sections when
 * content::messageTextSectionCount reports more than one. The heading and two navigation rows are
 * shown, hidden and enabled from _section and _sectionCount. setText, restart and goToSection each
 * change that pair and then call render(), which writes the heading, the buttons and the text.
 * goToSection also posts a scroll so that the enclosing QScrollArea brings this view's top into
 * view once the new section is laid out.
 */
#include "ui/reading/plain_message_body.h"

#include "mail/content/message_text_section.h"
#include "ui/reading/chevron_icon.h"
#include "ui/reading/linked_message_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrano::ui {

// _sectionCount can be initialised from _text because _text is declared before it. render() runs
// last because it touches every child widget.
PlainMessageBody::PlainMessageBody(QString text, MessageTextStyle style, const content::WebLinkLauncher &launcher,
                                   QWidget *parent)
    : QWidget(parent), _text(std::move(text)), _sectionCount(content::messageTextSectionCount(_text)),
      _heading(new QLabel(this))
{
    setObjectName(QStringLiteral("plainMessageBody"));
    _heading->setObjectName(QStringLiteral("longMessageHeading"));
    _heading->setTextFormat(Qt::PlainText);
    QFont headingFont = _heading->font();
    headingFont.setPixelSize(14);
    headingFont.setWeight(QFont::Medium);
    _heading->setFont(headingFont);
    _top = makeNavigationRow(QStringLiteral("top"));
    // Starts empty; render() gives it its text, with the same two flags it passes when the text is
    // shown whole.
    _linked = new LinkedMessageText(QString(), std::move(style), true, true, launcher, this);
    _bottom = makeNavigationRow(QStringLiteral("bottom"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_heading);
    layout->addWidget(_top.row);
    layout->addWidget(_linked);
    layout->addWidget(_bottom.row);
    render();
}

PlainMessageBody::NavigationRow PlainMessageBody::makeNavigationRow(const QString &place)
{
    const QColor ink = palette().color(QPalette::ButtonText);
    NavigationRow row{new QWidget(this), new QPushButton(chevronIcon(ChevronDirection::left, ink),
                                                         QStringLiteral("Previous section")),
                      new QPushButton(chevronIcon(ChevronDirection::right, ink), QStringLiteral("Next section"))};
    row.row->setObjectName(QStringLiteral("text-navigation-") + place);
    row.previous->setObjectName(QStringLiteral("text-previous-") + place);
    row.next->setObjectName(QStringLiteral("text-next-") + place);
    row.next->setLayoutDirection(Qt::RightToLeft); // the chevron after the words
    auto *layout = new QHBoxLayout(row.row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QPushButton *button : {row.previous, row.next}) {
        button->setFlat(true);
        layout->addWidget(button);
    }
    layout->addStretch();
    // The lambdas read _section when clicked, so one row serves every section. A step past either
    // end is ignored by goToSection.
    connect(row.previous, &QPushButton::clicked, this, [this] { goToSection(_section - 1); });
    connect(row.next, &QPushButton::clicked, this, [this] { goToSection(_section + 1); });
    return row;
}

void PlainMessageBody::setText(QString text)
{
    // Setting the same text again keeps the reader's current section instead of jumping back to
    // the first.
    if (text == _text)
        return;
    _text = std::move(text);
    _sectionCount = content::messageTextSectionCount(_text);
    _section = 0;
    render();
}

void PlainMessageBody::setTextStyle(const MessageTextStyle &style)
{
    _linked->setTextStyle(style);
}

void PlainMessageBody::restart()
{
    // Unlike goToSection, returning to the start here does not scroll.
    if (_section == 0)
        return;
    _section = 0;
    render();
}

void PlainMessageBody::goToSection(qsizetype index)
{
    // Example: with 3 sections and index 2 shown, Next asks for 3, which is out of range and
    // ignored.
    if (index < 0 || index >= _sectionCount || index == _section)
        return;
    _section = index;
    render();
    scrollToTopAfterLayout();
}

void PlainMessageBody::render()
{
    const bool sectioned = _sectionCount > 1;
    _heading->setVisible(sectioned);
    _top.row->setVisible(sectioned);
    _bottom.row->setVisible(sectioned);
    if (!sectioned) {
        _linked->setText(_text, true, true);
        return;
    }
    // The flags passed to setText say whether this section is the first and whether it is the
    // last. At index 1 of 3 the heading reads "section 2 of 3" and every button is enabled.
    const bool last = _section + 1 == _sectionCount;
    _heading->setText(QStringLiteral("Long message · section %1 of %2").arg(_section + 1).arg(_sectionCount));
    for (const NavigationRow &row : {_top, _bottom}) {
        row.previous->setEnabled(_section > 0);
        row.next->setEnabled(!last);
    }
    _linked->setText(content::messageTextSection(_text, _section), _section == 0, last);
}

// Runs once the new section has been laid out (posted layout requests are
// handled before a zero-time timer fires), so the offset is the final one.
void PlainMessageBody::scrollToTopAfterLayout()
{
    QTimer::singleShot(0, this, [self = QPointer<PlainMessageBody>(this)] {
        if (!self || !self->isVisible())
            return;
        // Takes the nearest QScrollArea whose content widget contains this view; a scroll area
        // that only wraps it some other way is skipped.
        for (QWidget *ancestor = self->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            auto *area = qobject_cast<QScrollArea *>(ancestor);
            if (!area || !area->widget() || !area->widget()->isAncestorOf(self))
                continue;
            // mapTo gives this view's top in the content widget's coordinates, which is the scroll
            // bar value that puts it at the top of the viewport.
            area->verticalScrollBar()->setValue(self->mapTo(area->widget(), QPoint(0, 0)).y());
            return;
        }
    });
}

} // namespace veltrano::ui
