#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>
#include <vector>

#include "downloader/types/CSubConfig.h"

namespace downloader {

// Every tunable of one download task. The client fills it before the task
// starts; afterwards the task, its workers and its probes only read it, so it
// has no lock.
class CConfig {
  public:
    CConfig();
    ~CConfig() = default;

#define CONFIG_SETTING(Type, Name, Default) \
  public:                                   \
    void Set##Name(const Type& value) {     \
        Name##_ = value;                    \
    }                                       \
    Type Get##Name() const {                \
        return Name##_;                     \
    }                                       \
                                            \
  private:                                  \
    Type Name##_ = Default;

    // Attempts a worker makes before it gives up (0: a single attempt).
    CONFIG_SETTING(int32_t, RetryCount, 0)
    // Milliseconds a worker waits for a command between two attempts.
    CONFIG_SETTING(int32_t, RetryInterval, 0)
    // A host name that does not resolve is asked again like a refused
    // connection (the installer, whose network may come up late); by default
    // it ends the download at once, as a typing error would.
    CONFIG_SETTING(bool, RetryUnresolvedNames, false)
    // "Referer" header of every request, the probe's and the workers', sent
    // when not empty.
    CONFIG_SETTING(std::string, Referrer, std::string())
    // "User-Agent" header of every request, sent when not empty.
    CONFIG_SETTING(std::string, UserAgent, std::string())
    // Time-out of the HTTP sessions of workers and probes, milliseconds.
    CONFIG_SETTING(int32_t, Timeout, 10000)
    // Segments (and workers) of a new download; 1 without range support.
    CONFIG_SETTING(int32_t, ConnectionCount, 1)
    // Copied into each FTP probe; no login uses them.
    CONFIG_SETTING(std::string, FtpUser, std::string())
    CONFIG_SETTING(std::string, FtpPassword, std::string())
    // Non-zero: an existing output file is kept and the new one gets a free
    // name. 0: an existing output file is replaced.
    CONFIG_SETTING(int32_t, RenameIfExists, 1)
    // HTTP proxy of http:// URLs, used when the host is not empty and the
    // port not 0 and HttpProxy is empty.
    CONFIG_SETTING(std::string, ProxyHost, std::string())
    CONFIG_SETTING(int32_t, ProxyPort, 0)
    // Proxy URLs ("[http://][user[:password]@]host[:port]") for http:// and
    // https:// URLs (empty: none), and the hosts that bypass them (see
    // probes/ProxyRules.h). https goes through the proxy's CONNECT tunnel.
    CONFIG_SETTING(std::string, HttpProxy, std::string())
    CONFIG_SETTING(std::string, HttpsProxy, std::string())
    CONFIG_SETTING(std::string, NoProxy, std::string())
    // A PEM file of certificates trusted besides the system's store.
    CONFIG_SETTING(std::string, CaFile, std::string())
    // No certificate check at all (segfetch --insecure only).
    CONFIG_SETTING(bool, TlsInsecure, false)
    // A redirect from an https:// URL to an http:// one is followed.
    CONFIG_SETTING(bool, AllowHttpsDowngrade, false)
    // The task's Authorization and Cookie headers also go to the hosts a
    // redirect leads to (see probes/HostBoundHeaders.h).
    CONFIG_SETTING(bool, LocationTrusted, false)
    // Output file name given by the client.
    CONFIG_SETTING(std::string, FileName, std::string())
    // FileName is a plain file name: not URL-decoded, not cut at "?".
    CONFIG_SETTING(bool, UseFileName, false)
    // Largest output file in bytes (0: no limit). A larger announced size,
    // or a body that runs past it, ends the download with kFileTooLarge.
    CONFIG_SETTING(int64_t, MaxFileSize, 0)
    // Received bytes each file's writer may hold before the connections wait
    // for it to catch up (the engine's memory for data in flight).
    CONFIG_SETTING(int64_t, WriteQueueBytes, 3 * 1024 * 1024)
    // Speed limit of the whole task in KiB/s, and whether it is on.
    CONFIG_SETTING(bool, SpeedLimitEnabled, false)
    CONFIG_SETTING(double, SpeedLimit, 400.0)
    // Workers add dl_start_time and thread_id query parameters to the URL.
    CONFIG_SETTING(bool, DecorateUrl, false)
    // A connection that brings fewer than MinSpeed bytes per second over
    // MinSpeedTime seconds is dropped and its range retried (0: no minimum).
    CONFIG_SETTING(int64_t, MinSpeed, 1)
    CONFIG_SETTING(int32_t, MinSpeedTime, 30)
    // A connection that has finished its range takes over the upper half of
    // the largest range still being fetched when more than this many bytes
    // of it are left (0: ranges are never split).
    CONFIG_SETTING(int64_t, MinSplitSize, 256 * 1024)
    // Seconds the whole download may take from Start (0: no limit).
    CONFIG_SETTING(int32_t, MaxTime, 0)
    // Password of the anonymous FTP login (an e-mail address by custom).
    CONFIG_SETTING(std::string, FtpAnonymousEmail, std::string("installer@norvale.example"))

    // Further URLs of the same file (mirrors): each is probed, must agree with
    // the task's URL on size and validator, and carries part of the ranges.
    CONFIG_SETTING(std::vector<std::string>, Mirrors, std::vector<std::string>())
    // Expected digest of the whole file, "sha-256=HEX" (empty: not checked).
    CONFIG_SETTING(std::string, Checksum, std::string())

#undef CONFIG_SETTING

  public:
    // Request method and body of the workers and of the probes; change them
    // through the returned pointers.
    Poco::SharedPtr<CDownloaderConfig> GetDownloaderConfig() const {
        return downloader_;
    }
    Poco::SharedPtr<CServerFileConfig> GetServerFileConfig() const {
        return serverFile_;
    }

    // Size given together with FileName (-2: not known). With a non-empty
    // FileName and a size above 0 or -2 the planner asks no server.
    int64_t GetFileSize() const {
        return fileSize_;
    }
    // Also names the file "UnknownFileName.html" when FileName is empty.
    void SetFileSize(const int64_t& size);

  private:
    Poco::SharedPtr<CDownloaderConfig> downloader_;
    Poco::SharedPtr<CServerFileConfig> serverFile_;
    int64_t fileSize_ = 0;
};

}  // namespace downloader
