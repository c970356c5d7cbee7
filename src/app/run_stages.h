// The stages of one update run, in the order Updater::run calls them, and the
// small pure pieces of their arithmetic and texts. Internal to the launcher.
//
// Every stage runs on the worker thread. A stage returns std::nullopt to let
// the run go on with the next one, or the ExitCode that ends the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/updater.h"

namespace zrk {

// What server contact hands to the later stages: the run's channel, the
// verified bytes and the manifest read from them.
struct AcceptedRelease {
  std::string channel;
  std::string manifest_bytes;
  std::string signature_bytes;
  Manifest manifest;
};

// What planning hands to the install: the manifest files to replace, and the
// files of the recorded release that the accepted one drops and that may go.
struct PlannedWork {
  std::vector<std::size_t> needed;
  std::vector<ManifestFile> dropped_files;
};

// Own folder, --wait-pid, state folder, lock, log, state files, leftovers of
// a self-update.
[[nodiscard]] std::optional<ExitCode> start_up(Updater& run);
// Channel, server, signed manifest, its checks and the launcher entry.
[[nodiscard]] std::optional<ExitCode> contact_server(Updater& run, AcceptedRelease& release);
// Installed-file check; the up-to-date path ends the run here; otherwise
// confirmation, disk space and the download of every missing blob.
[[nodiscard]] std::optional<ExitCode> plan_and_download(Updater& run,
                                                        const AcceptedRelease& release,
                                                        PlannedWork& work);
// The error report of a download that failed with `error`, ending the run
// with `code` (30 or 31). In an interactive run whose installed release
// verifies and has its start program, the report offers to start that release
// instead; `code` still ends the run, or 70 when the start fails.
[[nodiscard]] ExitCode report_download_failure(Updater& run, const std::string& error,
                                               ExitCode code);
// Waiting for the game, installing, recording, emptying the staging folders
// and starting the game.
[[nodiscard]] ExitCode install_and_start(Updater& run, const AcceptedRelease& release,
                                         const PlannedWork& work);
// The end of a run whose files are in place but whose record (`error` names
// the file that could not be saved) is not: the accepted serial would stay
// behind, so the run says so (42).
[[nodiscard]] ExitCode state_not_saved(Updater& run, const std::string& error);

// The release recorded as installed, when its files are there, verify with a
// built-in key and pass the manifest rules (logged when they do not). The
// identity, channel and serial checks of a fresh manifest do not apply: this
// is what is on disk.
[[nodiscard]] bool load_installed_manifest(const Updater& run, Manifest& manifest);

// The reason given for a manifest past its "expires" time. Pure.
std::wstring expired_manifest_text(std::int64_t expires);

// The message that stops a run at a folder link leading outside the install
// folder (the full path of the link). Pure.
std::wstring folder_link_message(const std::wstring& link);

// The free space an update needs: min_free_disk plus what is still to fetch
// (download_bytes less what is staged already, never below 0) plus the copies
// the install makes of shared content (install_copy_bytes). Saturates at the
// largest 64-bit value instead of wrapping, so a huge min_free_disk can never
// look like a small need. Pure.
std::uint64_t space_needed(std::uint64_t min_free_disk, std::uint64_t download_bytes,
                           std::uint64_t staged_bytes_total, std::uint64_t copy_bytes);

// last_result.txt: "code=%d\nlaunched=%d\nlauncher=%s\nmessage=%s\n", cut to
// at most 511 bytes. The message is not escaped. Pure.
std::string format_result_record(ExitCode code, bool launched, const std::string& message);

// The arguments of the launcher that a self-update starts: --self-updated and
// --wait-pid=<pid> first, then the forwarded options in order, then, when
// there are any, "--" and the pass-through arguments. Pure.
std::vector<std::wstring> handover_arguments(std::uint32_t pid, const LaunchOptions& options);

// The executable path as the OS reports it, without a long-path prefix:
// "\\?\UNC\srv\share\x" becomes "\\srv\share\x", "\\?\C:\x" becomes "C:\x";
// anything else is returned as it is. Pure.
std::wstring without_long_prefix(const std::wstring& path);

// The install folder of the launcher at `self_path`: its folder part, a drive
// root held as the drive letter and colon alone ("D:"); empty when the path
// has no folder part. Pure.
std::wstring install_folder_of(const std::wstring& self_path);

// Accepted serial text to number: leading white space, optional sign, the
// leading decimal digits; no digits gives 0; out of range saturates. Pure.
std::int64_t parse_serial(const std::string& text);

}  // namespace zrk
