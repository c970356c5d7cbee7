#include "update/signed_fetch.h"

#include <chrono>
#include <thread>

#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "net/fetch_to_memory.h"
#include "support/log.h"
#include "support/text.h"

namespace zrk {
namespace {

constexpr int kMaxFailedAttempts = 3;
constexpr int kMaxTransportFailures = 2;
constexpr std::uint32_t kPauseStepMs = 1500;

bool pause(const SignedFetchContext& context, std::uint32_t ms) {
  if (context.wait) return context.wait(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

bool cancelled(const SignedFetchContext& context) {
  return context.cancel != nullptr && context.cancel->load();
}

}  // namespace

std::wstring channel_folder_url(const std::wstring& base_url, const std::string& channel) {
  if (channel == "live") return base_url;
  return base_url + from_utf8(channel) + L"/";
}

SignedFetchResult fetch_signed_manifest(const SignedFetchContext& context, std::string& manifest,
                                        std::string& signature, std::string& error) {
  const std::wstring folder = channel_folder_url(context.base_url, context.channel);
  const std::wstring manifest_url = folder + L"manifest.json";
  const std::wstring signature_url = folder + L"manifest.sig";
  int failed = 0;
  int transport_failures = 0;
  bool signature_failed = false;

  for (;;) {
    // 1.5 s before the second attempt, 3 s before the third.
    if (failed > 0 && !pause(context, static_cast<std::uint32_t>(failed) * kPauseStepMs)) {
      return signature_failed ? SignedFetchResult::signature_failed
                              : SignedFetchResult::unreachable;
    }
    // Nothing of a failed pass is reused.
    manifest.clear();
    signature.clear();
    std::string fetch_error;
    const std::int32_t result = fetch_to_memory(*context.session, manifest_url, manifest,
                                                kManifestSizeLimit, fetch_error, context.cancel);
    if (cancelled(context)) {
      error = "cancelled";
      return signature_failed ? SignedFetchResult::signature_failed
                              : SignedFetchResult::unreachable;
    }
    if (result == 0) {
      error = fetch_error;
      ++failed;
      log_write("manifest fetch failed (attempt %d): %s", failed, error.c_str());
      ++transport_failures;
      // Two transport failures mean the server is not there; only an
      // earlier signature failure is worth the third attempt.
      if (transport_failures >= kMaxTransportFailures && !signature_failed) {
        return SignedFetchResult::unreachable;
      }
    } else if (result == 404) {
      error = "HTTP 404";
      return SignedFetchResult::not_published;
    } else if (result != 200) {
      error = "HTTP " + std::to_string(result);
      log_write("manifest fetch: %s", error.c_str());
      ++failed;
    } else {
      const std::int32_t sig_result =
          fetch_to_memory(*context.session, signature_url, signature, kSignatureSizeLimit,
                          fetch_error, context.cancel);
      if (cancelled(context)) {
        error = "cancelled";
        return signature_failed ? SignedFetchResult::signature_failed
                                : SignedFetchResult::unreachable;
      }
      if (sig_result != 200) {
        error = sig_result != 0 ? "manifest.sig: HTTP " + std::to_string(sig_result) : fetch_error;
        ++failed;
        log_write("signature fetch failed (attempt %d): %s", failed, error.c_str());
      } else {
        std::string key_name;
        std::string check_error;
        if (verify_manifest_signature(manifest, signature, key_name, check_error)) {
          log_write("manifest: %u bytes, signature OK (key %s)",
                    static_cast<unsigned>(manifest.size()), key_name.c_str());
          return SignedFetchResult::verified;
        }
        error = check_error;
        ++failed;
        log_write("manifest signature check FAILED (attempt %d): %s", failed, error.c_str());
        signature_failed = true;
      }
    }
    if (failed >= kMaxFailedAttempts) {
      return signature_failed ? SignedFetchResult::signature_failed
                              : SignedFetchResult::unreachable;
    }
  }
}

}  // namespace zrk
