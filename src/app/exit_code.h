// The result of one launcher run: the process exit code and the code= line of
// last_result.txt. Scripts depend on these numbers; never renumber them.
#pragma once

#include <cstdint>

namespace zrk {

using ExitCode = std::int32_t;

// Up to date or updated, and the game started (or --no-launch).
inline constexpr ExitCode kExitOk = 0;
// The update server could not be used; the installed game was started.
inline constexpr ExitCode kExitServerUnavailable = 10;
// As kExitServerUnavailable, but the game is not installed: nothing started.
inline constexpr ExitCode kExitNotInstalled = 11;
// The manifest failed the signature check.
inline constexpr ExitCode kExitSignatureFailed = 20;
// The manifest could not be used (unreadable, wrong product or channel, old
// serial, bad launcher entry, rejected by the path rules).
inline constexpr ExitCode kExitManifestRejected = 21;
// The manifest is past its "expires" time (more than a day, by this
// computer's clock): a mirror may be holding back newer releases.
inline constexpr ExitCode kExitManifestExpired = 22;
// Downloading the update failed.
inline constexpr ExitCode kExitDownloadFailed = 30;
// Not enough free disk space.
inline constexpr ExitCode kExitDiskSpace = 31;
// A program from the install folder kept running and the user gave up.
inline constexpr ExitCode kExitGameRunning = 40;
// Another launcher holds the lock on this folder.
inline constexpr ExitCode kExitAlreadyRunning = 41;
// The folder is not writable, or installing the update failed.
inline constexpr ExitCode kExitNotWritable = 42;
// The launcher replaced itself and handed over to the new launcher.
inline constexpr ExitCode kExitSelfUpdated = 50;
// Cancelled by the user (or a question answered No/Cancel).
inline constexpr ExitCode kExitCancelled = 60;
// The game program was not found or could not be started.
inline constexpr ExitCode kExitGameStartFailed = 70;
// No window, unknown own folder, invalid channel or server address.
inline constexpr ExitCode kExitFatal = 99;

}  // namespace zrk
