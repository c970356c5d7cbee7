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

std::string choose_channel(const LaunchOptions& options, const StateStore& state) {
  if (!options.channel.empty()) return options.channel;
  if (state.has("channel")) return state.get("channel", "");
  return build::kDefaultChannel;
}

// Whether the run's channel is the remembered one rather than given now.
bool channel_is_remembered(const LaunchOptions& options, const StateStore& state) {
  return options.channel.empty() && state.has("channel");
}

// Added to the refusals a wrong channel explains: a remembered channel is used
// by every later start until another is given, so the player needs the way out.
std::wstring remembered_channel_note(Updater& run, const std::string& channel) {
  if (!channel_is_remembered(run.options(), run.state())) return L"";
  return L"\n\nThe channel \"" + from_utf8(channel) +
         L"\" is remembered from an earlier start. To use another channel, start the "
         L"launcher with --channel=<name> (for example --channel=" +
         from_utf8(build::kDefaultChannel) + L").";
}

// The reason of a run that ends at once: in the record and, since an
// unattended run shows no question, on stderr as well.
void report_unattended(const LaunchOptions& options, const std::wstring& text) {
  if (!options.unattended) return;
  if (!write_error_output(to_utf8(text))) log_write("the reason could not be written to stderr");
}

ExitCode refuse_at_once(Updater& run, const std::wstring& text) {
  run.set_result_message(to_utf8(text));
  report_unattended(run.options(), text);
  run.ui().ask(text, Buttons::ok, Icon::error);
  return kExitFatal;
}

ExitCode fall_back_for_channel(Updater& run, const std::string& channel, ExitCode code,
                               const std::wstring& text) {
  const std::wstring note = remembered_channel_note(run, channel);
  if (!note.empty()) {
    // A line of its own: the log's message lines are what a support reader greps.
    log_write("channel %s is remembered from an earlier start; --channel=<name> changes it",
              channel.c_str());
    report_unattended(run.options(), text + note);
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

// The channel of this run, checked, and remembered when given now (before any
// contact, so that even a failing run keeps the choice).
std::optional<ExitCode> settle_channel(Updater& run, std::string& channel) {
  channel = choose_channel(run.options(), run.state());
  if (!is_valid_channel_name(channel)) {
    log_write("invalid channel name: %s", channel.c_str());
    return refuse_at_once(run, L"Invalid channel name: " + from_utf8(channel));
  }
  StateStore& state = run.state();
  if (!run.options().channel.empty() && channel != state.get("channel", "")) {
    state.set("channel", channel);
    // Not remembered is not a failure of this run: it goes on with the channel.
    if (!state.save()) log_write("cannot save state.txt: the channel is not remembered");
  }
  return std::nullopt;
}

std::optional<ExitCode> check_server_address(Updater& run, const std::string& channel) {
  const std::wstring& base_url = run.base_url();
  ParsedUrl parsed;
  std::string error;
  if (!parse_url(base_url, parsed, error)) {
    log_write("invalid update server address %s: %s", url_for_log(base_url).c_str(), error.c_str());
    return refuse_at_once(
        run, L"Invalid update server address:\n" + base_url + L"\n(" + from_utf8(error) + L")");
  }
  log_write("channel=%s%s server=%s", channel.c_str(),
            channel_is_remembered(run.options(), run.state()) ? " (remembered)" : "",
            url_for_log(base_url).c_str());
  return std::nullopt;
}

// How a fetch that did not verify ends the run, from its result and error.
ExitCode failed_fetch(Updater& run, SignedFetchResult outcome, const std::string& channel,
                      const std::string& error) {
  switch (outcome) {
    case SignedFetchResult::not_published:
      return fall_back_for_channel(
          run, channel, kExitServerUnavailable,
          L"No game version is published on the update server for channel \"" + from_utf8(channel) +
              L"\".");
    case SignedFetchResult::signature_failed:
      return run.fall_back(kExitSignatureFailed,
                           L"The update information from the server failed the security check (" +
                               from_utf8(error) + L") and was ignored.");
    case SignedFetchResult::verified:
    case SignedFetchResult::unreachable:
      break;
  }
  return run.fall_back(kExitServerUnavailable,
                       L"Could not connect to the update server.\n(" + from_utf8(error) + L")");
}

// The signed manifest of the channel, its signature checked.
std::optional<ExitCode> fetch_manifest(Updater& run, AcceptedRelease& release) {
  std::string error;
  if (!run.http().open(L"ZRKLauncher/" + from_utf8(kLauncherVersion), error)) {
    return run.fall_back(kExitServerUnavailable,
                         L"The network could not be initialised (" + from_utf8(error) + L").");
  }
  Ui& ui = run.ui();
  ui.set_cancellable(true);
  ui.set_status(L"Connecting to the update server...", L"");

  SignedFetchContext context;
  context.channel = release.channel;
  context.base_url = run.base_url();
  context.session = &run.http();
  UpdateEngine& engine = run.engine();
  context.wait = [&engine](std::uint32_t ms) { return engine.wait_cancellable(ms); };
  context.cancel = &ui.cancel;
  const SignedFetchResult outcome =
      fetch_signed_manifest(context, release.manifest_bytes, release.signature_bytes, error);
  if (ui.cancel.load()) return kExitCancelled;
  if (outcome == SignedFetchResult::verified) return std::nullopt;
  return failed_fetch(run, outcome, release.channel, error);
}

std::optional<ExitCode> parse_root(Updater& run, const AcceptedRelease& release, JsonValue& root) {
  std::string error;
  if (parse_json(release.manifest_bytes, root, error) && root.kind() == JsonKind::object)
    return std::nullopt;
  return run.fall_back(
      kExitManifestRejected,
      L"The update information from the server could not be read (" + from_utf8(error) + L").");
}

// This product and platform, the run's channel, and no serial older than the
// channel's accepted one.
std::optional<ExitCode> check_identity(Updater& run, const JsonValue& root,
                                       const std::string& channel) {
  std::string manifest_channel;
  std::int64_t manifest_serial = 0;
  const std::wstring refusal = read_identity(root, manifest_channel, manifest_serial);
  if (!refusal.empty()) return fall_back_for_channel(run, channel, kExitManifestRejected, refusal);
  if (manifest_channel != channel) {
    return fall_back_for_channel(run, channel, kExitManifestRejected,
                                 L"The update information from the server is for channel \"" +
                                     from_utf8(manifest_channel) + L"\", not \"" +
                                     from_utf8(channel) + L"\".");
  }
  const std::int64_t accepted = parse_serial(run.state().get("serial." + channel, ""));
  if (manifest_serial < accepted) {
    log_write("manifest serial %lld is older than the accepted %lld",
              static_cast<long long>(manifest_serial), static_cast<long long>(accepted));
    return run.fall_back(
        kExitManifestRejected,
        L"The update server offered an older release than the one already installed.");
  }
  return std::nullopt;
}

// Before the launcher entry: an expired manifest brings in nothing, not even
// a launcher.
std::optional<ExitCode> check_expiry(Updater& run, const JsonValue& root) {
  std::optional<std::int64_t> expires;
  std::string error;
  if (!read_expiry(root, expires, error)) {
    return run.fall_back(kExitManifestRejected,
                         L"The update information is invalid (" + from_utf8(error) + L").");
  }
  if (!expires.has_value()) return std::nullopt;
  const std::int64_t now = run.engine().utc_now();
  if (!has_expired(*expires, now)) return std::nullopt;
  log_write("manifest expired at %s; this computer's clock says %s",
            utc_time_text(*expires).c_str(), utc_time_text(now).c_str());
  return run.fall_back(kExitManifestExpired, expired_manifest_text(*expires));
}

// A newer launcher named by the manifest comes in before its other rules.
std::optional<ExitCode> update_launcher(Updater& run, const JsonValue& root) {
  LauncherInfo launcher;
  std::string error;
  if (!parse_launcher_entry(root, launcher, error)) {
    return run.fall_back(kExitManifestRejected,
                         L"The update information is invalid (" + from_utf8(error) + L").");
  }
  if (!launcher.present) return std::nullopt;
  const ExitCode code = run.self_update(launcher);
  if (code != kExitOk) return code;
  return std::nullopt;
}

std::optional<ExitCode> read_manifest(Updater& run, const JsonValue& root,
                                      AcceptedRelease& release) {
  std::string error;
  if (!parse_manifest(root, run.self_name(), release.manifest, error)) {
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

}  // namespace

std::wstring expired_manifest_text(std::int64_t expires) {
  return L"The update information from the server is out of date: it expired on " +
         from_utf8(utc_time_display(expires)) +
         L", so it was ignored.\nPlease check that this computer's clock shows the right date "
         L"and time.";
}

std::optional<ExitCode> contact_server(Updater& run, AcceptedRelease& release) {
  if (auto end = settle_channel(run, release.channel)) return end;
  if (auto end = check_server_address(run, release.channel)) return end;
  if (auto end = fetch_manifest(run, release)) return end;
  JsonValue root;
  if (auto end = parse_root(run, release, root)) return end;
  if (auto end = check_identity(run, root, release.channel)) return end;
  if (auto end = check_expiry(run, root)) return end;
  if (auto end = update_launcher(run, root)) return end;
  return read_manifest(run, root, release);
}

}  // namespace zrk
