#include "ui/outside_text.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace veltrano::ui {

QLabel *plainLabel(const QString &text, QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(closedDirectionControls(text));
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QString outsideToolTip(const QString &outside)
{
    const QString text = closedDirectionControls(outside);
    // QToolTip has no text format of its own: it decides with this very
    // guess, so a text it would not take for markup is already shown as is.
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaped, with its white space and line breaks kept as they are.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString outsideWindowTitle(const QString &text)
{
    QString title = closedDirectionControls(text);
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString outsideButtonText(const QString &text)
{
    QString shown = closedDirectionControls(text);
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void setOutsideText(QAction &action, const QString &text)
{
    action.setText(outsideButtonText(text));
    action.setToolTip(outsideToolTip(text));
}

void setOutsideTexts(QMessageBox &box, const QString &title, const QString &text, const QString &informative)
{
    box.setWindowTitle(outsideWindowTitle(title));
    box.setTextFormat(Qt::PlainText);
    box.setText(closedDirectionControls(text));
    box.setInformativeText(closedDirectionControls(informative));
    // The informative label is made by setInformativeText, in AutoText and
    // opening external links; it is one of the box's own labels.
    for (QLabel *label : box.findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse &
                                       ~Qt::LinksAccessibleByKeyboard);
    }
}

} // namespace veltrano::ui
