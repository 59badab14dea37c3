// Test support for the NAS layer: the NAS stand-in (tests/fakenas) as a child process, its
// control endpoint, and host commands run through the real dispatcher and command table.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nas/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

namespace nas_test {

// The repository's root (where tests/fakenas lives), or empty when it cannot be found.
std::filesystem::path source_dir();

class StandIn {
 public:
  // `node tests/fakenas/server.js ARGS...` or `node tests/fakenas/quickconnect.js ARGS...`;
  // empty when node or the script is missing or it printed no address.
  static std::unique_ptr<StandIn> nas(const std::vector<std::string>& args = {});
  static std::unique_ptr<StandIn> quickconnect(const std::vector<std::string>& args = {});
  // Any other loopback server of the tests that prints its address line the same way
  // (`node <repo>/<script> ARGS...`), e.g. the release server of the update tests.
  static std::unique_ptr<StandIn> server(const std::string& script, const std::vector<std::string>& args = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const Json& info() const { return info_; }  // the line it printed at start
  std::string url() const { return info_.value("url", ""); }
  // The trust store for its certificates: the NAS's self-signed one, or QuickConnect's CA.
  std::optional<std::filesystem::path> trust() const;

  // Runs a control op; the "ok" value, or {"error": text}.
  Json control(const std::string& op, const Json& args = Json::array()) const;
  Json control_at(const std::string& control_url, const std::string& op, const Json& args = Json::array()) const;
  // The recorded requests matching `filter` ({api, method, path, last}).
  Json requests(const Json& filter = Json::object()) const;

 private:
  StandIn() = default;
  static std::unique_ptr<StandIn> spawn(const std::string& script, const std::vector<std::string>& args);

  pid_t pid_ = -1;
  Json info_;
  std::shared_ptr<HttpClient> client_;
};

// Runs a command through the real dispatcher and command table, waiting for its reply.
Result<Json> call(Session& session, const std::string& cmd, const Json& args);

// The fields of a recorded request as {name: value}; the last one wins for repeated names.
Json field_map(const Json& recorded);
// The names of a recorded request's fields, in order.
std::vector<std::string> field_names(const Json& recorded);

}  // namespace nas_test

#define REQUIRE_STAND_IN(p) \
  if (!(p)) GTEST_SKIP() << "needs node and tests/fakenas"
