/*
 * Shows a formatted body as a column of native widgets. configure decodes the body into runs,
 * collects the plain link targets and sets the lead plain text. layOut then builds a column from
 * formattedBlocks for the current width, primary colour, style and pixel ratio, and rebuilds only
 * when that key changes. Show, resize, palette and screen changes all lead into layOut, which does
 * nothing while the widget is hidden. Paragraph anchors and buttons open their links through the
 * member LinkOpener.
 */
#include "ui/reading/formatted_message_text.h"

#include "core/errors.h"
#include "core/unicode_whitespace.h"
#include "mail/content/formatted_body_decoder.h"
#include "ui/reading/formatted_blocks.h"
#include "ui/reading/message_picture.h"
#include "ui/reading/plain_message_body.h"
#include "ui/reading/reading_rich_text.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace veltrano::ui {
namespace {

const QString kNoReadableText = QStringLiteral("This message has no readable text yet. Try opening it again.");

// Room the reading pane keeps beside the text when no width is offered yet.
constexpr int kWindowMargin = 40;

QPushButton *filledButton(const QString &label, const QColor &primary, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QStringLiteral("formattedButton"));
    button->setCursor(Qt::PointingHandCursor);
    // The button text is black over a light primary colour (lightness above 150) and white
    // otherwise, so the label stays readable.
    const QColor ink = primary.lightness() > 150 ? QColor(Qt::black) : QColor(Qt::white);
    button->setStyleSheet(QStringLiteral("QPushButton#formattedButton { background: %1; color: %2; border: none; "
                                         "border-radius: 6px; padding: 8px 20px; font-weight: 600; }"
                                         "QPushButton#formattedButton:pressed { background: %3; }")
                              .arg(primary.name(), ink.name(), primary.darker(115).name()));
    return button;
}

} // namespace

FormattedMessageText::FormattedMessageText(QString formattedBody, QString text, QList<MailAttachment> attachments,
                                           MessageTextStyle style, const content::WebLinkLauncher &launcher,
                                           PictureFetcher &fetcher, QWidget *parent)
    : QWidget(parent), _formattedBody(std::move(formattedBody)), _text(std::move(text)),
      _attachments(std::move(attachments)), _style(std::move(style)), _fetcher(fetcher), _opener(launcher, *this),
      _layout(new QVBoxLayout(this)), _plain(new PlainMessageBody(QString(), _style, launcher, this))
{
    setObjectName(QStringLiteral("formattedMessageText"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->addWidget(_plain);
    configure();
}

void FormattedMessageText::setContent(QString formattedBody, QString text, QList<MailAttachment> attachments)
{
    // The plain text alone needs no new decode, because it only feeds the lead text, so an
    // unchanged body and attachment list just refresh that.
    const bool changed = formattedBody != _formattedBody || attachments != _attachments;
    _formattedBody = std::move(formattedBody);
    _text = std::move(text);
    _attachments = std::move(attachments);
    if (changed)
        configure();
    else
        showLeadText();
}

void FormattedMessageText::setTextStyle(const MessageTextStyle &style)
{
    if (style == _style)
        return;
    // The fallback gets the new style, and layOut rebuilds because the style is part of the layout
    // key.
    _style = style;
    _plain->setTextStyle(_style);
    layOut();
}

void FormattedMessageText::configure()
{
    // Forgetting the key makes the next layOut rebuild even when width, colour, style and ratio
    // are unchanged, because the runs under the column are new.
    _layoutKey.reset();
    try {
        _runs = content::decodeFormattedBody(_formattedBody);
    } catch (const FormatError &) {
        _runs.clear(); // the plain text stands in for a body we cannot show
    }
    _linkTargets = plainLinkTargets(_runs);
    showLeadText();
    layOut();
}

void FormattedMessageText::showLeadText()
{
    // There are three cases. With no runs, the plain text shows alone. When only pictures or blank
    // text are present, the plain text shows above the column, or the fixed sentence if it too is
    // blank. When readable runs exist, the plain widget is hidden.
    const bool picturesOnly = !_runs.isEmpty() && !hasReadableRunText(_runs);
    if (_runs.isEmpty())
        _plain->setText(_text);
    else if (picturesOnly)
        _plain->setText(isBlankText(_text) ? kNoReadableText : _text);
    _plain->setVisible(_runs.isEmpty() || picturesOnly);
}

int FormattedMessageText::availableWidth() const
{
    // A widget nobody has given a size yet has no width of its own to offer.
    if (testAttribute(Qt::WA_Resized) && width() > 0)
        return width();
    // Before any resize the widget borrows the window's width less the margin, for example 800 -
    // 40 = 760, and it never offers less than 1.
    return qMax(1, window()->width() - kWindowMargin);
}

void FormattedMessageText::layOut()
{
    if (!isVisible())
        return; // laid out when shown, for the width it gets then
    // With no runs the old column goes and the key is cleared, so runs decoded later are laid out
    // afresh.
    if (_runs.isEmpty()) {
        if (_column) {
            _column->hide();
            _column->deleteLater();
            _column = nullptr;
        }
        _layoutKey.reset();
        return;
    }
    const LayoutKey key{availableWidth(), primaryColour(palette()).rgba(), _style, devicePixelRatioF()};
    if (_column && _layoutKey == key)
        return;
    // The old column may be inside the event that brought us here (a palette
    // change runs on through the children), so it goes later.
    if (_column) {
        _layout->removeWidget(_column);
        _column->hide();
        _column->deleteLater();
    }
    _column = buildColumn(key);
    _layout->addWidget(_column);
    _column->show(); // now, not when the layout's queued show gets to it
    _layoutKey = key;
}

QWidget *FormattedMessageText::buildColumn(const LayoutKey &key)
{
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("formattedColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QColor primary = QColor::fromRgba(key.primary);
    // Buttons and pictures open links through this widget's opener, so only one link opens at a
    // time.
    const auto openLink = [this](const QUrl &url) { _opener.open(url); };
    for (const FormattedBlock &block : formattedBlocks(_runs, primary, key.style)) {
        if (const auto *paragraph = std::get_if<FormattedParagraph>(&block)) {
            auto *label = new QLabel(column);
            label->setObjectName(QStringLiteral("formattedParagraph"));
            setUpRichTextLabel(*label, key.style, paragraph->alignment);
            label->setText(paragraph->richText);
            connect(label, &QLabel::linkActivated, this, &FormattedMessageText::openAnchor);
            layout->addWidget(label);
        } else if (const auto *button = std::get_if<FormattedButton>(&block)) {
            QPushButton *pushButton = filledButton(button->label, primary, column);
            connect(pushButton, &QPushButton::clicked, this, [openLink, link = button->link] { openLink(link); });
            layout->addSpacing(8);
            layout->addWidget(pushButton, 0, horizontalAlignment(button->alignment));
            layout->addSpacing(8);
        } else {
            // A picture block carries a run index instead of the run, so the picture is built from
            // the decoded run, at the key's width and ratio.
            const content::MessageStyleRun &run = _runs[std::get<FormattedPicture>(block).run];
            auto *picture = new MessagePicture(run, key.width, key.ratio, _fetcher, openLink, column);
            const int spacing = picture->placement().spacing;
            layout->addSpacing(spacing);
            layout->addWidget(picture, 0, horizontalAlignment(run.alignment()));
            layout->addSpacing(spacing);
        }
    }
    return column;
}

void FormattedMessageText::openAnchor(const QString &href)
{
    // Only an href that linkAnchorIndex turns into an index opens a link. The index selects from
    // the plain link targets in run order, the same numbering the paragraph spans used.
    if (const auto index = linkAnchorIndex(href, _linkTargets.size()))
        _opener.open(_linkTargets[*index]);
}

void FormattedMessageText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The watch is connected once, on the first show that has a native window; shows before a
    // window handle exists try again on the next show.
    if (!_watchingScreen && window()->windowHandle()) {
        // The pixel ratio changes when the window moves to another screen.
        connect(window()->windowHandle(), &QWindow::screenChanged, this, &FormattedMessageText::layOut);
        _watchingScreen = true;
    }
    layOut();
}

void FormattedMessageText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void FormattedMessageText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        layOut();
}

} // namespace veltrano::ui
