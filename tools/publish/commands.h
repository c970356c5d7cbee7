// The zrk-publish commands. Each takes the arguments after its name, prints its
// own --help, reports errors as one line on stderr and returns the exit code
// (report.h: 0 done, 1 refused, 2 usage, 3 changed meanwhile, 4 write failed).
#pragma once

#include <string>
#include <vector>

namespace zrk::publish {

int cmd_keygen(const std::vector<std::string>& args);
int cmd_sign(const std::vector<std::string>& args);
int cmd_check_signature(const std::vector<std::string>& args);
int cmd_release(const std::vector<std::string>& args);
int cmd_verify(const std::vector<std::string>& args);
int cmd_history(const std::vector<std::string>& args);
int cmd_promote(const std::vector<std::string>& args);
int cmd_rollback(const std::vector<std::string>& args);
int cmd_refresh(const std::vector<std::string>& args);
int cmd_prune(const std::vector<std::string>& args);

}  // namespace zrk::publish
