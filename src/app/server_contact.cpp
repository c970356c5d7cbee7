#include <cstdlib>
#include <string>

#include "app/error_output.h"
#include "app/run_stages.h"
#include "app/version.h"
#include "manifest/expiry.h"
#include "manifest/json.h"
#include "manifest/manifest.h"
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
  return build::kDefaultChannel;
}

// Whether the run's channel is the remembered one rather than given now.
bool channel_is_remembered(const Updater& run) {
  return run.options.channel.empty() && run.engine.state.has("channel");
}

// Added to the refusals a wrong channel explains: a remembered channel is used
// by every later start until another is given, so the player needs the way out.
std::wstring remembered_channel_note(const Updater& run) {
  if (!channel_is_remembered(run)) return L"";
  return L"\n\nThe channel \"" + from_utf8(run.channel) +
         L"\" is remembered from an earlier start. To use another channel, start the "
         L"launcher with --channel=<name> (for example --channel=" +
         from_utf8(build::kDefaultChannel) + L").";
}

// The reason of a run that ends at once: in the record and, since an
// unattended run shows no question, on stderr as well.
void report_unattended(const Updater& run, const std::wstring& text) {
  if (!run.options.unattended) return;
  if (!write_error_output(to_utf8(text))) log_write("the reason could not be written to stderr");
}

ExitCode refuse_at_once(Updater& run, const std::wstring& text) {
  run.result_message = to_utf8(text);
  report_unattended(run, text);
  run.ui.ask(text, Buttons::ok, Icon::error);
  return kExitFatal;
}

ExitCode fall_back_for_channel(Updater& run, ExitCode code, const std::wstring& text) {
  const std::wstring note = remembered_channel_note(run);
  if (!note.empty()) {
    // A line of its own: the log's message lines are what a support reader greps.
    log_write("channel %s is remembered from an earlier start; --channel=<name> changes it",
              run.channel.c_str());
    report_unattended(run, text + note);
  }
  return run.fall_back(code, text + note);
}

// The identity members of the raw object, read before the full rules so that
// a newer launcher can still be brought in by a manifest this one refuses.
// Empty when the manifest is this product's, for this platform (or any) and
// names a channel and a serial; else the refusal's text.
std::wstring read_identity(const JsonValue& root, std::string& channel, std::int64_t& serial) {
  const JsonValue* product = root.find("product");
  const JsonValue* platform = root.find("platform");
  const JsonValue* manifest_channel = root.find("channel");
  const JsonValue* manifest_serial = root.find("serial");
  const std::wstring head = L"The update information from the server ";
  if (product == nullptr || product->kind() != JsonKind::string)
    return head + L"names no product; this launcher is for " + build::kProductW + L".";
  if (product->string() != build::kProduct) {
    return head + L"is for \"" + from_utf8(std::string(product->string())) + L"\", not for " +
           build::kProductW + L".";
  }
  if (platform != nullptr && !platform->is_null() &&
      (platform->kind() != JsonKind::string || platform->string() != build::kPlatform)) {
    const std::string named = platform->kind() == JsonKind::string
                                  ? platform_display_name(platform->string())
                                  : std::string("an unreadable platform");
    return head + L"is for " + from_utf8(named) + L"; this launcher is for " +
           from_utf8(platform_display_name(build::kPlatform)) + L".";
  }
  if (manifest_channel == nullptr || manifest_channel->kind() != JsonKind::string ||
      manifest_serial == nullptr || manifest_serial->kind() != JsonKind::integer) {
    return head + L"names no channel or serial.";
  }
  channel = manifest_channel->string();
  serial = manifest_serial->integer();
  return L"";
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
    return refuse_at_once(run, L"Invalid channel name: " + from_utf8(run.channel));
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
    return refuse_at_once(run, L"Invalid update server address:\n" + run.engine.base_url + L"\n(" +
                                   from_utf8(error) + L")");
  }
  log_write("channel=%s%s server=%s", run.channel.c_str(),
            channel_is_remembered(run) ? " (remembered)" : "",
            url_for_log(run.engine.base_url).c_str());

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
      return fall_back_for_channel(
          run, kExitServerUnavailable,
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
  const std::wstring refusal = read_identity(root, manifest_channel, manifest_serial);
  if (!refusal.empty()) return fall_back_for_channel(run, kExitManifestRejected, refusal);
  if (manifest_channel != run.channel) {
    return fall_back_for_channel(run, kExitManifestRejected,
                                 L"The update information from the server is for channel \"" +
                                     from_utf8(manifest_channel) + L"\", not \"" +
                                     from_utf8(run.channel) + L"\".");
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
