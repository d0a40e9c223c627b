#pragma once
// A provider draft restored from its stored message: the upload it came
// from, the rebuilt draft and the verified bytes of its files, in the
// draft's attachment order.

#include "domain/draft.h"
#include "mail/drafts/provider_draft_upload.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace veltrano {

struct ProviderDraftContents {
    ProviderDraftUpload upload;
    Draft draft;
    QList<std::pair<QString, QByteArray>> attachments; // attachment id, file bytes

    const QByteArray *attachment(const QString &id) const
    {
        for (const auto &[attachmentId, bytes] : attachments) {
            if (attachmentId == id)
                return &bytes;
        }
        return nullptr;
    }
};

} // namespace veltrano
