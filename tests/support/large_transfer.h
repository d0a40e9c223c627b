#pragma once
// What the tests of large transfers on a slow link share: a message of about
// 4 MiB in lines of 1,000 bytes, and a peer pace that moves it steadily but
// slowly (64 KiB per 25 ms, about 1.6 s in all) against an idle limit of 1 s,
// so a transfer passes only while it progresses.

#include <QByteArray>

#include <chrono>

namespace veltrano::test {

inline QByteArray largeMessage()
{
    return QByteArray("Subject: big\r\n\r\n") + QByteArray(998, 'x').append("\r\n").repeated(4 * 1024);
}

// The scripted peer's line for the slow steady reader.
inline constexpr char kSlowSteadyReader[] = "PACE 65536 25\n";
inline constexpr std::chrono::milliseconds kLargeTransferIdleLimit{1000};

} // namespace veltrano::test
