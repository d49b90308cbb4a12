#pragma once

#include <optional>
#include <string>

#include "app/CVersion.h"

namespace webinstaller {

// Called on the dialog's thread, in the data folder that PrepareDataFolder
// has checked. The version floor: no manifest below it is accepted. It is
// the larger of the built-in minimum and the version installed last, which
// the file "installed-version" in the data folder records (one version and
// a line end).
//
// The record is read under the trust rules (downloader/design/
// trust-rules.md): opened without following a link, it must be our own
// regular file with one name that nobody else may write, of at most
// kMaxFile bytes, holding a version. A record that fails any of this is not
// read and not repaired: it is Untrusted, and an untrusted record leaves no
// floor at all, so every manifest is refused until an administrator removes
// it. Falling back to the built-in minimum instead would let whoever made
// or damaged the file lower the floor (roll the product back).
//
// The record is replaced atomically: a new file created with
// O_EXCL|O_NOFOLLOW|O_CLOEXEC beside it, written, synced and renamed over
// it, so a crash leaves the old record or the new one, never a mix.
class CVersionFloor {
  public:
    static constexpr char kFileName[] = "installed-version";
    static constexpr size_t kMaxFile = 128;

    enum class State { Missing, Recorded, Untrusted };
    struct Reading {
        State state = State::Missing;
        // With Recorded.
        std::optional<CVersion> version;
        // With Untrusted: what is wrong with the file.
        std::string why;
    };

    static Reading Read(const std::string& dataFolder);
    // The floor from the reading and the built-in minimum; empty when the
    // record is untrusted.
    static std::optional<CVersion> Floor(const Reading& reading, const CVersion& minimum);
    // Records `installed` unless the record holds a higher version already
    // or cannot be trusted; false with `why` when nothing could be written.
    static bool Raise(const std::string& dataFolder, const CVersion& installed, std::string& why);

  private:
    static Reading ReadAt(int folder);
    static bool Replace(int folder, const std::string& text, std::string& why);
};

}  // namespace webinstaller
