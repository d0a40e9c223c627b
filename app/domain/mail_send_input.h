#pragma once
// The check of recipients and subject before sending. The composer calls it
// before it sends; the gateway refuses a send with its sentence.

#include <QString>

#include <optional>

namespace veltrano {

struct MailSendInput {
    QString to{};
    QString cc{};
    QString bcc{};
    QString subject{};
};

// The sentence that explains why the input cannot be sent, or nullopt.
// Recipients are plain addresses separated by "," or ";" (no display names,
// no line breaks); 1 to 100 of them across to, cc and bcc; a one-line
// subject. A line break is refused because it would end a header line.
std::optional<QString> mailSendInputError(const MailSendInput &input);

} // namespace veltrano
