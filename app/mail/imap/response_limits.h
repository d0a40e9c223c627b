#pragma once
// Bounds on what a server may send. Crossing one is a format failure of the
// response, never an allocation the server chose.

#include <QtGlobal>

namespace veltrano::imap {

struct ResponseLimits {
    // One line between literals, terminator excluded. Large enough for a
    // SEARCH answer of a mailbox with a million messages.
    qsizetype maxLineBytes = 8 * 1024 * 1024;
    // One literal {n}; larger announcements are refused before any byte of
    // the literal is read.
    qsizetype maxLiteralBytes = 32 * 1024 * 1024;
    // All lines and literals of one response.
    qsizetype maxResponseBytes = 48 * 1024 * 1024;
    // Nested parenthesised lists (BODYSTRUCTURE nests two levels per
    // encapsulated message).
    int maxDepth = 64;
    // Items of one list, and numbers of one SEARCH answer.
    int maxListItems = 2'000'000;

    // Per command, over all the responses it receives (its answers and
    // unsolicited data alike), so a server that answers without end fails
    // the command instead of holding it and the memory it fills.
    qsizetype maxCommandBytes = 128 * 1024 * 1024;
    // FETCH responses: a command over a whole mailbox gets one a message
    // (a STORE on 1:* as many as its EXPUNGE), so as many as EXPUNGEs.
    int maxCommandFetches = 1'000'000;
    // FETCH responses for messages a FETCH or STORE did not ask for: dropped
    // as they come, so they take no memory, but no answer needs them.
    int maxCommandUnaskedFetches = 50'000;
    qsizetype maxCommandSearchNumbers = 2'000'000;
    int maxCommandListEntries = 50'000;
    int maxCommandExpunges = 1'000'000;
};

} // namespace veltrano::imap
