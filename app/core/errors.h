#pragma once
// Failure kinds. Every failure is an exception whose message is the final
// English sentence a screen may show; screens map kinds, never parse text.

#include <QByteArray>
#include <QString>

#include <exception>

namespace veltrano {

class Failure : public std::exception {
public:
    explicit Failure(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    const QString &message() const noexcept { return _message; }
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// Malformed input or stored data.
class FormatError : public Failure {
public:
    using Failure::Failure;
};

// A well-formed value of the wrong type (JSON decoders, SQLite columns).
class TypeError : public FormatError {
public:
    using FormatError::FormatError;
};

// A refused operation.
class StateError : public Failure {
public:
    using Failure::Failure;
};

// A caller passed an invalid argument.
class ArgumentError : public Failure {
public:
    using Failure::Failure;
};

// An authenticated cipher rejected its input (wrong key, context or bytes).
class AuthenticationError : public Failure {
public:
    AuthenticationError() : Failure(QStringLiteral("Encrypted data could not be authenticated.")) {}
    using Failure::Failure;
};

} // namespace veltrano
