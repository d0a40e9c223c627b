#pragma once
// What the provider-draft tests share: writer markers and draft ids of 32
// repeated characters, and the failure helpers their tables use.

#include "support/caught_failure.h"

#include <QString>

namespace veltrano {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;

inline QString marker(char c)
{
    return QString(32, QLatin1Char(c));
}

} // namespace veltrano
