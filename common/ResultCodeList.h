// The one list of result codes of the engine and the installer.
//
// No include guard: this file is included with RESULT_CODE defined, once per
// use (see ResultCodes.h). Each entry: name, value, meaning.
//
// 0 is success, positive codes are outcomes that are not errors, negative
// codes are errors. Codes from -12999 to -12000 carry an HTTP status: the code
// is -12000 - status (-12404 for 404); workers retry them like -10606.

RESULT_CODE(Success, 0, "Success; the part or file is complete")
RESULT_CODE(FileStop, 10602, "The worker was told to stop or abort, or a merge was cancelled")
RESULT_CODE(SizeUnknown, 10603, "The server did not report the file size")
RESULT_CODE(Quit, 10605, "The worker was told to quit, or a merge was paused")
RESULT_CODE(NotComplete, 10608, "The segment header records fewer bytes than the segments hold")
RESULT_CODE(Resumed, 10615, "Success: the download resumes from an existing segment header")
RESULT_CODE(StartWorkersFailed, -1, "An exception while the task started its workers")
RESULT_CODE(ContentRangeUnreadable, -4, "A partial answer whose Content-Range cannot be read")
RESULT_CODE(SplitFailed, -5, "The connection count is below 1 when a new split is needed")
RESULT_CODE(NetworkException, -7, "A networking call failed with an exception")
RESULT_CODE(MissingJobData, -10, "The worker was started without the data it needs")
RESULT_CODE(ReadFailed, -1002, "A part file or header cannot be read, opened or mapped")
RESULT_CODE(WriteFailed, -1003,
            "A write failed or could not be started; an output file cannot be made")
RESULT_CODE(FileNotFound, -1004,
            "The file to be written does not exist; a merge has the wrong part count")
RESULT_CODE(FileLocked, -1007, "A file is locked by another process or cannot be mapped or deleted")
RESULT_CODE(DestinationMissing, -1203, "The folder for the output file does not exist")
RESULT_CODE(HostNotFound, -10500,
            "The server could not be reached (connection refused, no answer), "
            "or the URL has no host")
RESULT_CODE(LoginFailed, -10501, "FTP login refused")
RESULT_CODE(SchemeNotFound, -10502, "The URL has no scheme, or a redirect leads to another scheme")
RESULT_CODE(HostNameUnresolved, -10503,
            "The server's host name could not be resolved; not retried (a retry policy of the "
            "caller's own may ask again)")
RESULT_CODE(UnsupportedProtocol, -10600, "No probe or worker exists for the URL's scheme")
RESULT_CODE(PartMissing, -10601,
            "The plan holds no segment, or a part file to merge does not exist")
RESULT_CODE(ConnectionBroken, -10606, "The connection failed or broke; the worker retries")
RESULT_CODE(ConnectFailed, -10607, "The HTTP worker failed to connect")
RESULT_CODE(TooManyRetries, -10609, "A worker gave up after its retry limit")
RESULT_CODE(FtpFileNotFound, -10610, "The FTP probe found no file")
RESULT_CODE(LoginException, -10611, "The worker's login step raised an exception")
RESULT_CODE(RedirectLoop, -10612,
            "Too many attempts on one URL, or too many redirects in one probe")
RESULT_CODE(HeaderFormat, -10613, "The segment header object is not in its initial format")
RESULT_CODE(HeaderCreateFailed, -10614, "Creating or mapping a new segment header file failed")
RESULT_CODE(HeaderDamaged, -10616,
            "An existing segment header file is damaged (too short, bad count or path)")
RESULT_CODE(PathTooLong, -10617, "A segment file path does not fit the segment header's path field")
RESULT_CODE(UnsafeUrl, -10618, "A URL that decodes to control characters is refused")
RESULT_CODE(RangeMismatch, -10619, "The server answered with bytes other than the range asked for")
RESULT_CODE(WriterFailed, -10620, "A write to disk failed; the download cannot complete")
RESULT_CODE(DigestMismatch, -10621,
            "The downloaded file's SHA-256 differs from the expected digest")
RESULT_CODE(BadContentLength, -10622,
            "An answer's Content-Length is unreadable, negative or given twice with two values")
RESULT_CODE(PartIncomplete, -10623,
            "A segment or part file holds other than the bytes its header records")
RESULT_CODE(FileTooLarge, -10624,
            "The file is larger than the configured maximum size; nothing past it is written")
RESULT_CODE(TooManyInterimAnswers, -10625,
            "The server sent more than 20 interim (1xx) answers to one request")
RESULT_CODE(TimeLimitReached, -10626, "The download did not end within its time limit")
RESULT_CODE(PartImportFailed, -10627,
            "The part files of an earlier run could not be copied into a new segment file; "
            "they are kept for a later start")
RESULT_CODE(TlsCertificateRefused, -10650,
            "The server's TLS certificate was not trusted or does not name the host")
RESULT_CODE(TlsFailed, -10651, "The TLS handshake with the server failed")
RESULT_CODE(HttpsDowngradeRefused, -10652,
            "A redirect from https to http was refused (allow it with --allow-https-downgrade)")
RESULT_CODE(ProxyTunnelRefused, -10653, "The proxy refused the tunnel (CONNECT) to the server")
RESULT_CODE(ProxyUnusable, -10654, "The proxy setting cannot be read")
RESULT_CODE(TlsSettingsUnusable, -10655, "The TLS settings cannot be used (CA file unreadable)")
RESULT_CODE(FtpReplyTooLong, -10660,
            "An FTP server's reply was longer than 300 KiB, or one of its lines longer than 4 KiB")
RESULT_CODE(PlanStopped, -10670, "A stop came while the sources of the file were probed")
RESULT_CODE(ChecksumMismatch, -10680,
            "The finished file's digest differs from the expected checksum; the file is "
            "removed, not given its final name")
RESULT_CODE(ChecksumUnusable, -10681, "The expected checksum setting cannot be read")
// The installer's release manifest (app/MANIFEST.md): each refusal its own code.
RESULT_CODE(ManifestUnavailable, -10690,
            "The release manifest or its signature could not be downloaded")
RESULT_CODE(ManifestTooLarge, -10691, "The release manifest is larger than 64 KiB; it is not read")
RESULT_CODE(ManifestSignatureBad, -10692,
            "No built-in key verifies the release manifest's signature")
RESULT_CODE(ManifestMalformed, -10693,
            "The signed release manifest cannot be read: a field is missing, of the wrong type "
            "or out of bounds")
RESULT_CODE(ManifestExpired, -10694, "The release manifest's expiry time has passed")
RESULT_CODE(ManifestWrongProduct, -10695,
            "The release manifest names another product than the installer's")
RESULT_CODE(ManifestVersionTooLow, -10696,
            "The release manifest's version is below the lowest this installer accepts (the "
            "built-in minimum or the version installed last)")
RESULT_CODE(HttpError, -12000,
            "The server could not be asked (no connection or no answer, no status known); "
            "-12000 - status for an HTTP status")
RESULT_CODE(MalformedUrl, -10504,
            "The URL cannot be read: a bad port, an unterminated IPv6 address, ...")
