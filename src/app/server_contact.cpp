#include <cstdlib>
#include <string>

#include "app/run_stages.h"
#include "app/version.h"
#include "manifest/expiry.h"
#include "manifest/json.h"
#include "net/url.h"
#include "support/log.h"
#include "support/text.h"
#include "update/signed_fetch.h"
#include "zrk/build_config.h"

namespace zrk {
namespace {

std::string choose_channel(const Updater& run) {
  if (!run.options.channel.empty()) return to_utf8(run.options.channel);
  if (run.engine.state.has("channel")) return run.engine.state.get("channel", "");
  return "live";
}

// The identity members of the raw object, read before the full rules so that
// a newer launcher can still be brought in by a manifest this one refuses.
bool read_identity(const JsonValue& root, std::string& channel, std::int64_t& serial) {
  const JsonValue* product = root.find("product");
  const JsonValue* manifest_channel = root.find("channel");
  const JsonValue* manifest_serial = root.find("serial");
  if (product == nullptr || product->kind() != JsonKind::string ||
      product->string() != build::kProduct)
    return false;
  if (manifest_channel == nullptr || manifest_channel->kind() != JsonKind::string) return false;
  if (manifest_serial == nullptr || manifest_serial->kind() != JsonKind::integer) return false;
  channel = manifest_channel->string();
  serial = manifest_serial->integer();
  return true;
}

}  // namespace

std::wstring expired_manifest_text(std::int64_t expires) {
  return L"The update information from the server is out of date: it expired on " +
         from_utf8(utc_time_display(expires)) +
         L", so it was ignored.\nPlease check that this computer's clock shows the right date "
         L"and time.";
}

std::optional<ExitCode> contact_server(Updater& run, AcceptedRelease& release) {
  run.channel = choose_channel(run);
  if (!is_valid_channel_name(run.channel)) {
    log_write("invalid channel name: %s", run.channel.c_str());
    run.ui.ask(L"Invalid channel name: " + from_utf8(run.channel), kMbIconError);
    return kExitFatal;
  }
  // Remembered before any contact, so even a failing run keeps the choice.
  if (!run.options.channel.empty() && run.channel != run.engine.state.get("channel", "")) {
    run.engine.state.set("channel", run.channel);
    // Not remembered is not a failure of this run: it goes on with the channel.
    if (!run.engine.state.save()) log_write("cannot save state.txt: the channel is not remembered");
  }

  run.engine.base_url =
      run.options.base_url.empty() ? std::wstring(build::kDefaultServer) : run.options.base_url;
  if (run.engine.base_url.empty() || run.engine.base_url.back() != L'/')
    run.engine.base_url += L'/';
  ParsedUrl parsed;
  std::string error;
  if (!parse_url(run.engine.base_url, parsed, error)) {
    log_write("invalid update server address %s: %s", url_for_log(run.engine.base_url).c_str(),
              error.c_str());
    run.ui.ask(L"Invalid update server address:\n" + run.engine.base_url + L"\n(" +
                   from_utf8(error) + L")",
               kMbIconError);
    return kExitFatal;
  }
  log_write("channel=%s server=%s", run.channel.c_str(), url_for_log(run.engine.base_url).c_str());

  if (!run.engine.http.open(L"ZRKLauncher/" + from_utf8(kLauncherVersion), error)) {
    return run.fall_back(kExitServerUnavailable,
                         L"The network could not be initialised (" + from_utf8(error) + L").");
  }
  run.ui.set_cancellable(true);
  run.ui.set_status(L"Connecting to the update server...", L"");

  SignedFetchContext context;
  context.channel = run.channel;
  context.base_url = run.engine.base_url;
  context.session = &run.engine.http;
  context.wait = [&run](std::uint32_t ms) { return run.engine.wait_cancellable(ms); };
  context.cancel = &run.ui.cancel;
  const SignedFetchResult outcome =
      fetch_signed_manifest(context, release.manifest_bytes, release.signature_bytes, error);
  if (run.ui.cancel.load()) return kExitCancelled;
  switch (outcome) {
    case SignedFetchResult::verified:
      break;
    case SignedFetchResult::not_published:
      return run.fall_back(kExitServerUnavailable,
                           L"No game version is published on the update server for channel \"" +
                               from_utf8(run.channel) + L"\".");
    case SignedFetchResult::signature_failed:
      return run.fall_back(kExitSignatureFailed,
                           L"The update information from the server failed the security check (" +
                               from_utf8(error) + L") and was ignored.");
    case SignedFetchResult::unreachable:
      return run.fall_back(kExitServerUnavailable,
                           L"Could not connect to the update server.\n(" + from_utf8(error) + L")");
  }

  JsonValue root;
  error.clear();
  if (!parse_json(release.manifest_bytes, root, error) || root.kind() != JsonKind::object) {
    return run.fall_back(
        kExitManifestRejected,
        L"The update information from the server could not be read (" + from_utf8(error) + L").");
  }

  std::string manifest_channel;
  std::int64_t manifest_serial = 0;
  if (!read_identity(root, manifest_channel, manifest_serial)) {
    return run.fall_back(kExitManifestRejected,
                         L"The update information from the server is not for " +
                             std::wstring(build::kProductW) + L".");
  }
  if (manifest_channel != run.channel) {
    return run.fall_back(kExitManifestRejected,
                         L"The update information from the server is for channel \"" +
                             from_utf8(manifest_channel) + L"\", not \"" + from_utf8(run.channel) +
                             L"\".");
  }
  const std::int64_t accepted = parse_serial(run.engine.state.get("serial." + run.channel, ""));
  if (manifest_serial < accepted) {
    log_write("manifest serial %lld is older than the accepted %lld",
              static_cast<long long>(manifest_serial), static_cast<long long>(accepted));
    return run.fall_back(
        kExitManifestRejected,
        L"The update server offered an older release than the one already installed.");
  }

  // Before the launcher entry: an expired manifest brings in nothing, not
  // even a launcher.
  std::optional<std::int64_t> expires;
  if (!read_expiry(root, expires, error)) {
    return run.fall_back(kExitManifestRejected,
                         L"The update information is invalid (" + from_utf8(error) + L").");
  }
  if (expires.has_value()) {
    const std::int64_t now = run.engine.utc_now();
    if (has_expired(*expires, now)) {
      log_write("manifest expired at %s; this computer's clock says %s",
                utc_time_text(*expires).c_str(), utc_time_text(now).c_str());
      return run.fall_back(kExitManifestExpired, expired_manifest_text(*expires));
    }
  }

  LauncherInfo launcher;
  if (!parse_launcher_entry(root, launcher, error)) {
    return run.fall_back(kExitManifestRejected,
                         L"The update information is invalid (" + from_utf8(error) + L").");
  }
  if (launcher.present) {
    const ExitCode code = run.self_update(launcher);
    if (code != kExitOk) return code;
  }

  if (!parse_manifest(root, run.self_name, release.manifest, error)) {
    return run.fall_back(
        kExitManifestRejected,
        L"The update information from the server was rejected (" + from_utf8(error) + L").");
  }
  const Manifest& manifest = release.manifest;
  log_write("manifest: version %s serial %lld, %u files, %u removals, exe %s",
            manifest.version.c_str(), static_cast<long long>(manifest.serial),
            static_cast<unsigned>(manifest.files.size()),
            static_cast<unsigned>(manifest.remove.size()), manifest.exe.c_str());
  if (!manifest.notes.empty()) log_write("notes: %s", manifest.notes.c_str());
  return std::nullopt;
}

}  // namespace zrk
