#pragma once
// What a call threw, as kind and sentence, so a table of cases can state the
// exact failure each one must give.

#include "core/errors.h"

#include <QString>

#include <ostream>

namespace veltrano::test {

enum class FailureKind { None, Format, Type, State, Argument, Other };

struct CaughtFailure {
    FailureKind kind = FailureKind::None;
    QString message;

    bool operator==(const CaughtFailure &) const = default;
};

inline CaughtFailure formatFailure(const QString &message) { return {FailureKind::Format, message}; }
inline CaughtFailure stateFailure(const QString &message) { return {FailureKind::State, message}; }
inline CaughtFailure typeFailure() { return {FailureKind::Type, QString()}; }
inline CaughtFailure noFailure() { return {}; }

// Runs `f`; a TypeError's sentence is left out (its wording is the JSON
// reader's), every other kind keeps its sentence.
template <typename F> CaughtFailure catchFailure(F &&f)
{
    try {
        f();
    } catch (const TypeError &) {
        return typeFailure();
    } catch (const FormatError &e) {
        return formatFailure(e.message());
    } catch (const StateError &e) {
        return stateFailure(e.message());
    } catch (const ArgumentError &e) {
        return {FailureKind::Argument, e.message()};
    } catch (const Failure &e) {
        return {FailureKind::Other, e.message()};
    }
    return noFailure();
}

inline void PrintTo(const CaughtFailure &failure, std::ostream *out)
{
    static const char *const names[] = {"none", "format", "type", "state", "argument", "other"};
    *out << names[int(failure.kind)] << " \"" << failure.message.toStdString() << '"';
}

} // namespace veltrano::test
