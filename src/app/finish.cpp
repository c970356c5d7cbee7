#include <string>

#include "app/result_line.h"
#include "app/run_stages.h"
#include "support/fs.h"
#include "support/log.h"

namespace zrk {

void Updater::leave_record(ExitCode code) {
  hash_cache_.save_or_log();
  if (!write_file_atomic(layout().state_file(L"last_result.txt"),
                         format_result_record(code, launched_, result_message_))) {
    log_write("cannot write last_result.txt");
  }
  log_write("exit code %d (launched=%d)", static_cast<int>(code), launched_ ? 1 : 0);
}

void Updater::finish(ExitCode code) {
  // The last status tells how the run ended (the terminal UI's last line).
  ui_.phase = ProgressPhase::None;
  ui_.set_status(result_line(code, launched_, options_.no_launch, result_message_), L"");
  // A run that never opened its log (41, 42 before the lock, 99 without a
  // folder) leaves the previous record as it is.
  if (!run_started_) {
    lock_file_.close();
    return;
  }
  leave_record(code);
  log_close();
  // Released last, so the next launcher finds the record and the log complete.
  lock_file_.close();
}

}  // namespace zrk
