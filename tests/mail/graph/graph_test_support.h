#pragma once
// Fixtures shared by the Graph tests: the Graph fake with the service
// settings pointed at it, a manual clock, the diagnostics log in a
// temporary folder, and a catcher of GraphMailException codes.

#include "mail/graph/graph_mail_exception.h"
#include "support/manual_clock.h"
#include "support/async_test.h"
#include "support/graph_fake.h"
#include "support/recorded_diagnostics.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace veltrano::graph::test_support {

// The code and status of the GraphMailException a call threw.
struct Caught {
    QString code = QStringLiteral("(no failure)");
    std::optional<int> status;

    bool operator==(const Caught &) const = default;
};

inline Caught caught(const QString &code, std::optional<int> status = std::nullopt) { return {code, status}; }

inline void PrintTo(const Caught &c, std::ostream *out)
{
    *out << c.code.toStdString();
    if (c.status)
        *out << " status " << *c.status;
}

template <typename F> Caught catchGraph(F &&f)
{
    try {
        f();
    } catch (const GraphMailException &e) {
        return {e.code(), e.status()};
    }
    return {};
}

class GraphFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_diagnostics.isValid()); }

    // The diagnostics lines recorded so far.
    QList<QByteArray> events() { return _diagnostics.lines(); }

    // The address of `encodedTarget` on the fake.
    QUrl at(const QByteArray &encodedTarget) const { return graph.url(encodedTarget); }
    QString token() const { return graph.token(); }

    test::GraphFake graph;
    test::ScopedServiceSettings settings{graph.serviceSettings()};
    ManualClock clock;

private:
    test::RecordedDiagnostics _diagnostics;
};

} // namespace veltrano::graph::test_support
