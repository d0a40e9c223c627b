#pragma once
// The application's lifecycle as the workspace reacts to it. Qt reports the
// first four through QGuiApplication::applicationStateChanged; "detached"
// is the window's end (it is closing and no longer shows the application).

#include <Qt>

namespace veltrano {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

inline AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    return AppLifecycleState::inactive;
}

} // namespace veltrano
