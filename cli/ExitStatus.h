#pragma once

#include <cstdint>

namespace segfetch {

// segfetch's exit statuses: one per kind of failure, so that a script can
// tell a name that does not resolve from a refused file or a checksum
// mismatch without reading standard error. The table is in --help, the
// README and the man page.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,  // any failure without a status of its own
    kExitUsage = 2,
    kExitNameNotResolved = 3,
    kExitConnection = 4,  // refused, broken, timed out, retries spent, --max-time
    kExitTls = 5,
    kExitHttpError = 6,  // an error status or an answer that cannot be used
    kExitFtpRefused = 7,
    kExitLocalFile = 8,  // a folder or file that cannot be made, read or written
    kExitChecksum = 9,
    kExitTooLarge = 10,  // --max-size
    kExitResume = 11,    // the partial files of an earlier run cannot be used
};

// The exit status of a download that failed with the engine's result code.
int ExitStatusOf(int32_t code);

}  // namespace segfetch
