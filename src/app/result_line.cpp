#include "app/result_line.h"

#include "support/text.h"
#include "zrk/build_config.h"

namespace zrk {

namespace {

// The version a successful run's message names, or empty.
std::wstring version_after(const std::string& message, const std::string& prefix) {
  if (message.size() <= prefix.size() || message.compare(0, prefix.size(), prefix) != 0) return {};
  return from_utf8(message.substr(prefix.size()));
}

// What became of the game, after what became of the update.
std::wstring with_game(const std::wstring& what, bool launched, bool no_launch,
                       const std::wstring& game) {
  if (launched) return what + L"; " + game + L" was started.";
  if (no_launch) return what + L"; " + game + L" was not started (--no-launch).";
  return what + L".";
}

}  // namespace

std::wstring result_line(ExitCode code, bool launched, bool no_launch, const std::string& message) {
  const std::wstring product = build::kProductW;
  const std::wstring installed = L"the installed version of " + product;
  switch (code) {
    case kExitOk: {
      const std::wstring updated = version_after(message, "updated to ");
      const std::wstring current = version_after(message, "up to date ");
      std::wstring what = L"Done";
      if (!updated.empty()) what = L"Updated to version " + updated;
      if (!current.empty()) what = L"Up to date (version " + current + L")";
      return with_game(what, launched, no_launch, product);
    }
    case kExitServerUnavailable:
    case kExitSignatureFailed:
    case kExitManifestRejected:
      return with_game(L"Not updated", launched, no_launch, installed);
    case kExitNotInstalled:
      return L"Not updated; " + product +
             L" is not installed in this folder, so nothing was started.";
    case kExitDownloadFailed:
      return with_game(L"The update could not be downloaded", launched, false, installed);
    case kExitDiskSpace:
      return with_game(L"Not enough free disk space for the update", launched, false, installed);
    case kExitGameRunning:
      return L"Not updated: " + product + L" kept running.";
    case kExitAlreadyRunning:
      return L"Another launcher is already running in this folder.";
    case kExitNotWritable:
      return L"Not updated: the update could not be installed in this folder.";
    case kExitSelfUpdated:
      return L"The launcher was updated; the new launcher goes on.";
    case kExitCancelled:
      return L"Cancelled.";
    case kExitGameStartFailed:
      return product + L" could not be started.";
    default:
      return L"The launcher stopped (exit code " + std::to_wstring(code) + L").";
  }
}

}  // namespace zrk
