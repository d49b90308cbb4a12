/*
 * Runs each finished download's setup program on a worker thread that the constructor starts and
 * that waits for Go(). For each task, Install finds the package by task id and opens the file with
 * OpenDownload. It copies the file into a sealed memfd with SealedCopy, hashes that copy with
 * DescriptorSha256 and compares the result with the built-in digest. Only after WaitToProceed does
 * Start fork, fexecve the copy and wait for it. Each file it reaches is deleted afterwards, except
 * when quit ends the wait at the gate; quit_, go_ and proceed_ are shared between the owner's
 * thread and the worker, and result_ carries the outcome back.
 */
#include "app/CPackageInstaller.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/SHA2Engine.h>
#include <Poco/String.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/Descriptor.h"
#include "app/InstallerLog.h"
#include "downloader/task/CDownloadTask.h"

// The caller's environment, which Start filters through Environment before passing it to the
// child.
extern char** environ;

namespace webinstaller {

namespace {

// Reads errno when it is called, so it must come straight after the failing system call; Start
// sets errno to the child's code before calling it.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw Poco::FileAccessDeniedException(what + ": " + std::strerror(errno), path);
}

// The downloaded file, opened once without following a link: a regular file
// of ours that nobody else may write, of the expected size when one is built
// in.
int OpenDownload(const std::string& path, int64_t expectedSize) {
    // O_NOFOLLOW makes open fail on a symbolic link, so the checks below apply to the descriptor
    // that is later copied, not to a path looked up again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Fail("cannot open the setup program", path);
    }
    // Owns the descriptor so that every throw below closes it; Release at the end hands ownership
    // to the caller.
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Fail("cannot inspect the setup program", path);
    }
    // st_nlink 1 rejects a file that has a second hard link elsewhere.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw Poco::FileAccessDeniedException(
            "the setup program is not a private regular file of the installer's", path);
    }
    // A size of 0 or less means none is built in, and the size is not checked.
    if (expectedSize > 0 && info.st_size != expectedSize) {
        throw Poco::FileAccessDeniedException(
            "the setup program has " + std::to_string(info.st_size) + " bytes, expected " +
                std::to_string(expectedSize),
            path);
    }
    return file.Release();
}

// A sealed in-memory copy of the file: what is hashed is what runs, whatever
// happens to the file on disk afterwards.
int SealedCopy(int source, const std::string& path) {
    // MFD_ALLOW_SEALING is needed, or the F_ADD_SEALS call below fails.
    const int fd = ::memfd_create("setup-program", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        Fail("cannot copy the setup program", path);
    }
    Descriptor copy(fd);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof(buffer));
        // A read interrupted by a signal is retried rather than treated as an error.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Fail("cannot read the setup program", path);
        }
        if (got == 0) {
            break;
        }
        // write may take fewer bytes than asked, so the loop advances by what was written until
        // the whole chunk is in.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(fd, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR) {
                Fail("cannot copy the setup program", path);
            }
            done += put > 0 ? put : 0;
        }
    }
    // After these seals, neither the copy's content nor its size can change, and F_SEAL_SEAL stops
    // any seal from being removed.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        Fail("cannot seal the copy of the setup program", path);
    }
    return copy.Release();
}

// Reads with pread from offset 0, so it hashes the whole content even though SealedCopy left the
// descriptor's position at the end.
std::string DescriptorSha256(int fd, bool* startsWithInterpreter) {
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof(buffer), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw Poco::IOException(std::string("cannot read the setup program: ") +
                                    std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        // Only the first chunk decides: it is a script when its first two bytes are "#!". An empty
        // file leaves the flag as the caller set it.
        if (offset == 0 && startsWithInterpreter != nullptr) {
            *startsWithInterpreter = got >= 2 && buffer[0] == '#' && buffer[1] == '!';
        }
        engine.update(buffer, static_cast<size_t>(got));
        offset += got;
    }
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// The pointers point into the strings' own buffers, so they stay valid only while strings lives
// unchanged. The trailing nullptr ends the list as execve expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// go_(true) makes the go event reset itself after each wait. The thread starts at once and blocks
// in run until Go() or the destructor.
CPackageInstaller::CPackageInstaller(const TaskList& tasks, const CInstallerSettings& settings)
    : tasks_(tasks), settings_(settings), go_(true), thread_("Worker Thread") {
    thread_.start(*this);
}

// join waits for run to return, which includes any setup program Start is still waiting for.
CPackageInstaller::~CPackageInstaller() {
    quit_ = true;
    go_.set();
    proceed_.set();
    thread_.join();
}

void CPackageInstaller::SetDownloadTime(const std::string& milliseconds) {
    downloadTime_ = milliseconds;
}

void CPackageInstaller::SetListener(IPackageInstallListener* listener) {
    listener_ = listener;
}

void CPackageInstaller::SetWindowShown(bool shown) {
    windowShown_ = shown;
}

void CPackageInstaller::SetVerifiedHook(std::function<void(const std::string&)> hook) {
    verifiedHook_ = std::move(hook);
}

void CPackageInstaller::SetProceedGate(bool gate) {
    proceedGate_ = gate;
}

void CPackageInstaller::Go() {
    go_.set();
}

void CPackageInstaller::Proceed() {
    proceed_.set();
}

void CPackageInstaller::run() {
    // Install runs at most once: quit_ is set right after it, so the loop ends after the listener
    // call.
    while (!quit_) {
        go_.wait();
        // Set by the destructor before it signals go_, so shutdown leaves without installing.
        if (quit_) {
            return;
        }
        Install();
        quit_ = true;
        if (listener_ != nullptr) {
            listener_->OnPackageInstallFinished();
        }
    }
}

// Example: aid "7", subaid "" and downloadTime "1500" give {"/AID", "7", "/D1", "1500"}.
std::vector<std::string> CPackageInstaller::Arguments(const std::string& aid,
                                                      const std::string& subaid,
                                                      const std::string& downloadTime) {
    std::vector<std::string> arguments;
    if (!subaid.empty()) {
        arguments.insert(arguments.end(), {"/SUBAID", subaid});
    }
    if (!aid.empty()) {
        arguments.insert(arguments.end(), {"/AID", aid});
    }
    if (!downloadTime.empty()) {
        arguments.insert(arguments.end(), {"/D1", downloadTime});
    }
    return arguments;
}

std::vector<std::string> CPackageInstaller::Environment(const char* const* caller, bool windowShown,
                                                        const std::string& home) {
    std::vector<std::string> environment = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home};
    const std::vector<std::string> display = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                              "XDG_RUNTIME_DIR"};
    for (const char* const* entry = caller; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // With no '=' in the entry, find returns npos and name equals text, so the entry is
        // skipped.
        const std::string name = text.substr(0, text.find('='));
        if (name == text) {
            continue;
        }
        // Example: "LC_ALL=C" and "LANG=de_DE.UTF-8" are kept, "DISPLAY=:0" only when windowShown
        // is true, and "EDITOR=vi" never.
        const bool locale = name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0;
        bool shown = false;
        for (const std::string& variable : display) {
            shown = shown || (windowShown && name == variable);
        }
        if (locale || shown) {
            environment.push_back(text);
        }
    }
    return environment;
}

std::string CPackageInstaller::FileSha256(const std::string& path) {
    // Descriptor closes the file on return; a failed open leaves -1, which the check below
    // catches.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.Get() < 0) {
        Fail("cannot open", path);
    }
    return DescriptorSha256(file.Get(), nullptr);
}

std::vector<std::string> CPackageInstaller::ArgumentsFor(const Package& package) const {
    // A manifest's arguments replace aid and subaid. Example: arguments {"-q"} and time "900" give
    // {"-q", "/D1", "900"}.
    if (!package.arguments) {
        return Arguments(settings_.aid, settings_.subaid, downloadTime_);
    }
    std::vector<std::string> arguments = *package.arguments;
    const std::vector<std::string> time = Arguments("", "", downloadTime_);
    arguments.insert(arguments.end(), time.begin(), time.end());
    return arguments;
}

void CPackageInstaller::Install() {
    Result result = Result::Succeeded;
    // The first failure decides; the installer stops at it.
    auto end = [&](Result failed) {
        result = failed;
        result_ = result;
    };
    // A non-zero exit only sets result to SetupFailed, and the loop goes on to the next task. Only
    // a verification failure, a throw or a quit at the gate returns early.
    for (TaskPtr task : tasks_) {
        const std::string path = task->GetOutputPath();
        bool verified = false;
        try {
            const Package* package = PackageOf(task->GetTaskId(), path);
            if (package == nullptr) {
                DeleteFile(path);
                // end stores the outcome in result_ at once, because the early return skips the
                // store after the loop.
                end(Result::NotVerified);
                return;
            }
            Descriptor download(OpenDownload(path, package->size));
            Descriptor program(SealedCopy(download.Get(), path));
            // Closes the file on disk; from here on, only the sealed copy is hashed and run.
            download.Reset();
            bool script = false;
            const std::string actual = DescriptorSha256(program.Get(), &script);
            const std::string expected = Poco::toLower(package->sha256);
            // Compared in constant time (OpenSSL), whatever the digits.
            if (actual.size() != expected.size() ||
                CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) != 0) {
                Poco::Logger::root().error("SHA-256 of " + path + " is " + actual + ", expected " +
                                           expected + ": the setup program is not run");
                DeleteFile(path);
                end(Result::NotVerified);
                return;
            }
            LogInfo("Verified " + path + ": SHA-256 " + actual);
            if (verifiedHook_) {
                verifiedHook_(path);
            }
            verified = true;
            // On quit, Install returns without deleting the verified file and without changing
            // result_.
            if (!WaitToProceed()) {
                return;
            }
            const int status = Start(program.Get(), script, path, ArgumentsFor(*package));
            const std::string how = WIFEXITED(status)
                                        ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "ended by a signal";
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                Poco::Logger::root().error("The setup program " + path + " failed: " + how);
                result = Result::SetupFailed;
            } else {
                LogInfo("The setup program " + path + " ended: " + how);
            }
        } catch (const Poco::Exception& e) {
            Poco::Logger::root().error(e.displayText());
            DeleteFile(path);
            // A throw after verification comes from starting the program, so it counts as
            // SetupFailed, not NotVerified.
            end(verified ? Result::SetupFailed : Result::NotVerified);
            return;
        }
        DeleteFile(path);
    }
    // With no tasks, the result stays NotRun rather than Succeeded.
    result_ = tasks_.empty() ? Result::NotRun : result;
}

bool CPackageInstaller::WaitToProceed() {
    if (listener_ != nullptr) {
        listener_->OnSetupVerified();
    }
    if (proceedGate_) {
        // The destructor also sets proceed_, so this wait ends on shutdown, and the quit_ check
        // below then returns false.
        proceed_.wait();
    }
    return !quit_;
}

const CInstallerSettings::Package* CPackageInstaller::PackageOf(int64_t taskId,
                                                                const std::string& path) const {
    // The task id is used as the index into the packages. Example: with 3 packages, ids 0 to 2 are
    // known, and id 3 or -1 gives no package.
    const bool known = taskId >= 0 && static_cast<size_t>(taskId) < settings_.packages.size();
    const Package* package = known ? &settings_.packages[static_cast<size_t>(taskId)] : nullptr;
    if (package == nullptr || package->sha256.empty()) {
        Poco::Logger::root().error("No SHA-256 digest is built in for " + path +
                                   ": the setup program is not run");
        return nullptr;
    }
    return package;
}

int CPackageInstaller::Start(int program, bool script, const std::string& path,
                             const std::vector<std::string>& arguments) const {
    std::vector<std::string> argumentList = {path};
    argumentList.insert(argumentList.end(), arguments.begin(), arguments.end());
    // getpwuid may return null; HOME then falls back to "/root".
    const struct passwd* user = ::getpwuid(::geteuid());
    std::vector<std::string> environment = Environment(
        environ, windowShown_, user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/root");
    // argv and envp are built before fork, so the child only uses ready pointers and does not
    // allocate.
    std::vector<char*> argv = Pointers(argumentList);
    std::vector<char*> envp = Pointers(environment);
    // The download's folder becomes the child's working directory through chdir.
    const std::string folder = Poco::Path(path).parent().toString();

    // The child keeps 0 to 2, the program at 3 (left open across exec only
    // for a script, whose interpreter reads it from /dev/fd/3) and at 4 the
    // pipe that reports a failed exec; both are moved above 4 first so that
    // moving one cannot overwrite the other.
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        Fail("cannot start the setup program", path);
    }
    Descriptor reader(pipeFds[0]);
    // Once the descriptor is copied to 5 or above, the original write end is closed, so only the
    // copy stays open.
    Descriptor writer(::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 5));
    ::close(pipeFds[1]);
    Descriptor high(::fcntl(program, F_DUPFD_CLOEXEC, 5));
    if (writer.Get() < 0 || high.Get() < 0) {
        Fail("cannot start the setup program", path);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        Fail("cannot start the setup program", path);
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        int error = 0;
        // If fd 4 cannot be set up, the child reports through the pipe's original copy, which is
        // still open because exec has not happened.
        if (::dup3(writer.Get(), 4, O_CLOEXEC) < 0) {
            error = errno;
            static_cast<void>(::write(writer.Get(), &error, sizeof(error)));
            ::_exit(127);
        }
        // Without O_CLOEXEC on descriptor 3, a script's interpreter can still open it. close_range
        // then closes everything from 5 up, including the copies made before fork.
        if (::dup3(high.Get(), 3, script ? 0 : O_CLOEXEC) < 0 || ::close_range(5, ~0U, 0) != 0 ||
            ::chdir(folder.c_str()) != 0) {
            error = errno;
        } else {
            ::fexecve(3, argv.data(), envp.data());
            error = errno;
        }
        // Reached only when exec failed. On success, descriptor 4 closes at exec, so the parent
        // reads end-of-file instead of a code.
        static_cast<void>(::write(4, &error, sizeof(error)));
        ::_exit(127);
    }
    // The parent must close its write end; otherwise the read below would never see end-of-file
    // after a successful exec.
    writer.Reset();
    high.Reset();
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(reader.Get(), &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    int status = 0;
    // The child is reaped before any error is raised, so a failed start leaves no zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A full int means the child reported errno before or instead of exec; its exit status 127 is
    // dropped, and the throw is used instead.
    if (got == static_cast<ssize_t>(sizeof(error))) {
        errno = error;
        Fail("cannot start the setup program", path);
    }
    return status;
}

void CPackageInstaller::DeleteFile(const std::string& path) {
    // Errors are logged and swallowed, so a failed removal never changes the result.
    try {
        Poco::File(path).remove();
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error(e.displayText() + ": Fail to delete" + path);
    }
}

}  // namespace webinstaller
