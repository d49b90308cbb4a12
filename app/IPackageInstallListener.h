#pragma once

namespace webinstaller {

// Called on the installer's thread: what the package installer tells its
// client.
class IPackageInstallListener {
  public:
    virtual ~IPackageInstallListener() = default;
    // A setup program has been verified; with SetProceedGate the installer
    // starts it once the client calls Proceed.
    virtual void OnSetupVerified() {}
    // Once, after the last setup program has exited.
    virtual void OnPackageInstallFinished() = 0;
};

}  // namespace webinstaller
