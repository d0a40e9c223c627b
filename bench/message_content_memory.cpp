// The memory that preparing the 1 MiB newsletter's two texts (formatted body
// and readable text) takes, measured in a process that links only what the
// preparation needs: no GUI, network or database libraries are loaded, so
// the process's own baseline is small and the peak shows the preparation.
//
// Prints three numbers in KiB: the peak resident memory before the message
// is made, the resident memory once it is made (the memory its making freed
// handed back, and the kernel's high-water mark reset to it), and the peak
// while it was prepared.

#include "mail/content/prepared_body_texts.h"

#include "newsletter_messages.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The process's peak resident memory (the kernel's high-water mark) in KiB.
long residentHighWaterKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

} // namespace

int main()
{
    const long start = residentHighWaterKilobytes();
    const QString html = veltrano::bench::newsletter(qsizetype(veltrano::bench::kLargest), 19);
    // What making the message freed is not the preparation's: handed back,
    // and the high-water mark starts again from what the process holds.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = residentHighWaterKilobytes();
    const veltrano::content::PreparedBodyTexts texts =
        veltrano::content::preparedBodyTexts(html, std::nullopt, html);
    const long after = residentHighWaterKilobytes();
    if (!texts.formatted || texts.readable.isEmpty())
        return 1;
    std::printf("%ld %ld %ld\n", start, before, after);
    return 0;
}
