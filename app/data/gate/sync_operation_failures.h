#pragma once
// The two ways an operation gate refuses a run. Neither carries fields: the
// kind is the whole message.

#include "core/errors.h"

namespace veltrano {

// The gate is held by another process or another flow of this one.
class SyncOperationBusy : public Failure {
public:
    SyncOperationBusy() : Failure(QStringLiteral("Another mail check is finishing. Try again shortly.")) {}
};

// A run that was asked to wait for the gate stopped waiting because its
// condition turned false. It has no sentence of its own: each caller maps it
// to the sentence that fits what it was waiting for.
class SyncOperationInterrupted : public Failure {
public:
    SyncOperationInterrupted() : Failure(QString()) {}
};

} // namespace veltrano
