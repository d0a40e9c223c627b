#include "ui/mail_workspace.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrano {

MailWorkspace::MailWorkspace(MailWorkspaceInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("mailWorkspace"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Veltrano"), this);
    title->setObjectName(QStringLiteral("workspaceTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
}

// The stores close with the inputs: the drafts database, then the settings
// store.
MailWorkspace::~MailWorkspace() = default;

} // namespace veltrano
