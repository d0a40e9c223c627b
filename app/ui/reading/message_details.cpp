#include "ui/reading/message_details.h"

#include "domain/mail_labels.h"
#include "ui/reading/chevron_icon.h"

#include <QEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::ui {
namespace {

// Which messages' details were left expanded, for the life of the process.
// Only expanded keys are kept, and only the most recent few hundred, so a
// long reading session cannot grow it without bound.
class ExpandedDetails {
public:
    static constexpr qsizetype kCapacity = 500;

    bool contains(const QString &key) const { return _keys.contains(key); }

    void set(const QString &key, bool expanded)
    {
        _keys.removeAll(key);
        if (!expanded)
            return;
        _keys.append(key);
        if (_keys.size() > kCapacity)
            _keys.removeFirst();
    }

    static ExpandedDetails &shared()
    {
        static ExpandedDetails details;
        return details;
    }

private:
    QStringList _keys; // most recently expanded last
};

// A label lays out its whole text at once (a million-character subject took
// seconds): longer values are cut, on a character boundary, with an
// ellipsis.
constexpr qsizetype kShownUnits = 10'000;

QString bounded(const QString &text)
{
    if (text.size() <= kShownUnits)
        return text;
    qsizetype cut = kShownUnits;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QWidget *detailsRow(const QString &label, const QStringList &values)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("messageDetailsRow"));
    auto *name = new QLabel(label, row);
    name->setObjectName(QStringLiteral("messageDetailsRowLabel"));
    name->setTextFormat(Qt::PlainText);
    QFont semiBold = name->font();
    semiBold.setWeight(QFont::DemiBold);
    name->setFont(semiBold);
    const QString shown =
        values.isEmpty() ? QStringLiteral("Not listed in the message") : bounded(values.join(u", "_qs));
    auto *value = new QLabel(shown, row);
    value->setObjectName(QStringLiteral("messageDetailsRowValue"));
    value->setTextFormat(Qt::PlainText); // addresses and subjects are the sender's text, never markup
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setContextMenuPolicy(Qt::DefaultContextMenu);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(name);
    layout->addWidget(value);
    return row;
}

} // namespace

MessageDetails::MessageDetails(MailItem item, QWidget *parent)
    : QWidget(parent), _item(std::move(item)), _header(new QToolButton(this)), _content(new QWidget(this)),
      _rows(new QVBoxLayout(_content))
{
    setObjectName(QStringLiteral("messageDetails"));
    _header->setObjectName(QStringLiteral("messageDetailsHeader"));
    _header->setText(QStringLiteral("Message details"));
    _header->setCheckable(true);
    _header->setAutoRaise(true);
    _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _content->setObjectName(QStringLiteral("messageDetailsContent"));
    _rows->setContentsMargins(8, 0, 8, 4);
    _rows->setSpacing(6);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(_header, 0, Qt::AlignLeft);
    layout->addWidget(_content);
    connect(_header, &QToolButton::toggled, this, &MessageDetails::setExpanded);
    fillRows();
    showExpanded(ExpandedDetails::shared().contains(stateKey()));
}

QString MessageDetails::stateKey() const
{
    // The folder stays in the key: IMAP identities are only unique within a
    // folder (two folders may share a UIDVALIDITY and so a UID).
    return QStringLiteral("message-details:") + _item.folder() + u':' + _item.identityKey();
}

void MessageDetails::setItem(MailItem item)
{
    _item = std::move(item);
    fillRows();
    showExpanded(ExpandedDetails::shared().contains(stateKey()));
}

bool MessageDetails::isExpanded() const
{
    return _header->isChecked();
}

void MessageDetails::setExpanded(bool expanded)
{
    ExpandedDetails::shared().set(stateKey(), expanded);
    showExpanded(expanded);
}

void MessageDetails::showExpanded(bool expanded)
{
    const QSignalBlocker quiet(_header);
    _header->setChecked(expanded);
    _header->setIcon(chevronIcon(expanded ? ChevronDirection::down : ChevronDirection::right,
                                 palette().color(QPalette::ButtonText)));
    _content->setVisible(expanded);
}

void MessageDetails::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        showExpanded(isExpanded()); // the chevron is drawn in the palette's colour
}

void MessageDetails::fillRows()
{
    while (QLayoutItem *old = _rows->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    _rows->addWidget(detailsRow(QStringLiteral("Subject"), {mailSubjectLabel(_item.subject())}));
    _rows->addWidget(detailsRow(QStringLiteral("To"), _item.toAddresses()));
    if (!_item.ccAddresses().isEmpty())
        _rows->addWidget(detailsRow(QStringLiteral("Cc"), _item.ccAddresses()));
    if (!_item.replyToAddresses().isEmpty())
        _rows->addWidget(detailsRow(QStringLiteral("Reply-To"), _item.replyToAddresses()));
}

} // namespace veltrano::ui
