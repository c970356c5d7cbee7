#include "app/run_stages.h"

namespace zrk {

// The road of one update run: start-up, server contact, planning and download,
// install. Each stage either ends the run with its code or hands on.
ExitCode Updater::run() {
  if (std::optional<ExitCode> code = start_up(*this)) return *code;

  AcceptedRelease release;
  if (std::optional<ExitCode> code = contact_server(*this, release)) return *code;

  PlannedWork work;
  if (std::optional<ExitCode> code = plan_and_download(*this, release, work)) return *code;

  return install_and_start(*this, release, work);
}

}  // namespace zrk
