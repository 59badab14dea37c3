#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "bridge/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "kit.hpp"
#include "nas/http_client.hpp"

extern char** environ;

namespace kit {

std::unique_ptr<StandIn> StandIn::nas(const std::vector<std::string>& args) {
  return spawn("tests/fakenas/server.js", args);
}
std::unique_ptr<StandIn> StandIn::quickconnect(const std::vector<std::string>& args) {
  return spawn("tests/fakenas/quickconnect.js", args);
}
std::unique_ptr<StandIn> StandIn::server(const std::string& script, const std::vector<std::string>& args) {
  return spawn(script, args);
}

// An empty source folder means the scripts can't be found, so nullptr. c_argv points into argv's
// strings, which must outlive posix_spawnp.
std::unique_ptr<StandIn> StandIn::spawn(const std::string& script, const std::vector<std::string>& args) {
  const fs::path root = source_dir();
  if (root.empty()) return nullptr;
  const std::string path = (root / script).string();
  std::vector<std::string> argv = {"node", path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and both original descriptors are closed in
  // the child. Once the child exits, the read end therefore reports end of file.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end too; otherwise read() could never return 0.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return nullptr;
  }
  std::unique_ptr<StandIn> stand_in(new StandIn());
  // pid_ is set before the wait below, so any later nullptr return still kills and reaps the child
  // through the destructor.
  stand_in->pid_ = pid;

  // The first line names its address; it comes within a second or two (certificates).
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // Reads until a newline arrives, allowing up to 30 s per poll. A timeout, poll error or end of
  // file stops the loop with whatever has arrived. Bytes after the first newline are discarded.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  stand_in->info_ = Json::parse(line.substr(0, line.find('\n')), nullptr, false);
  if (!stand_in->info_.is_object()) return nullptr;

  ClientOptions options;
  // trust() prefers "cert" over "ca" and gives nullopt when neither is a string.
  options.ca_file = stand_in->trust();
  auto client = HttpClient::create(options);
  if (!client) return nullptr;
  stand_in->client_ = *client;
  return stand_in;
}

StandIn::~StandIn() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::optional<fs::path> StandIn::trust() const {
  for (const char* key : {"cert", "ca"}) {
    if (info_.contains(key) && info_[key].is_string()) return fs::path(info_[key].get<std::string>());
  }
  return std::nullopt;
}

Json StandIn::control(const std::string& op, const Json& args) const {
  return control_at(info_.value("control", ""), op, args);
}

Json StandIn::control_at(const std::string& control_url, const std::string& op, const Json& args) const {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = control_url;
  request.content_type = "application/json";
  request.body = to_json_text(Json{{"op", op}, {"args", args}});
  const auto response = client_->send(request);
  if (!response) return Json{{"error", response.error()}};
  const Json reply = Json::parse(response->body, nullptr, false);
  // Unwraps replies: {"ok": x} gives x and any other object is returned as it is. Unparsable or
  // non-object bodies become {"error": raw body}, and transport failures {"error": message}.
  if (reply.is_object() && reply.contains("ok")) return reply["ok"];
  return reply.is_object() ? reply : Json{{"error", response->body}};
}

Json StandIn::requests(const Json& filter) const { return control("requests", Json::array({filter})); }

Result<Json> call(Session& session, const std::string& cmd, const Json& args) {
  // One pool of four workers serves every call. future.get() blocks until the dispatcher runs the
  // callback.
  static WorkerPool pool(4);
  Dispatcher dispatcher(session, command_table(), pool);
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  dispatcher.dispatch(cmd, args, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  return future.get();
}

Json field_map(const Json& recorded) {
  Json map = Json::object();
  // Recorded fields are [name, value] pairs. For GET the query pairs are merged in afterwards, so
  // a query value replaces a field of the same name.
  for (const Json& pair : recorded.value("fields", Json::array())) map[pair[0].get<std::string>()] = pair[1];
  if (recorded.value("method", "") == "GET")
    for (const Json& pair : recorded.value("query", Json::array())) map[pair[0].get<std::string>()] = pair[1];
  return map;
}

std::vector<std::string> field_names(const Json& recorded) {
  std::vector<std::string> names;
  // Names come from the query for GET and from the fields otherwise, in recorded order with
  // duplicates kept.
  const char* where = recorded.value("method", "") == "GET" ? "query" : "fields";
  for (const Json& pair : recorded.value(where, Json::array())) names.push_back(pair[0].get<std::string>());
  return names;
}

}  // namespace kit
