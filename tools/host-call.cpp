// host-call: runs host commands through the real dispatcher and one Session, without the
// window. One JSON line per call on stdin:
//   {"cmd": "cache_put", "args": {"name": "index", "text": "[]"}}
// one JSON line per reply on stdout, in the order of the calls:
//   {"ok": <result>}   or   {"error": "<text>"}
// A call normally finishes before the next line is read. Add "wait": false to start it and
// read on at once, so tests can run asynchronous commands (two sign-ins, say) side by side;
// the replies still come out in input order.
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "bridge/commands.hpp"
#include "bridge/dispatcher.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  Session session;
  WorkerPool pool(8);
  Dispatcher dispatcher(session, command_table(), pool);
  std::deque<std::future<std::string>> pending;

  auto flush_ready = [&](bool all) {
    while (!pending.empty()) {
      if (!all && pending.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
      std::cout << pending.front().get() << '\n';
      pending.pop_front();
    }
    std::cout.flush();
  };

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto promise = std::make_shared<std::promise<std::string>>();
    pending.push_back(promise->get_future());
    auto reply = [promise](Result<Json> result) {
      Json out = Json::object();
      if (result)
        out["ok"] = std::move(*result);
      else
        out["error"] = std::move(result).error();
      promise->set_value(to_json_text(out));
    };
    Json call = parse_json(line);
    bool wait = true;
    if (call.is_discarded() || !call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      reply(fail("host-call: each line must be {\"cmd\": text, \"args\": object}"));
    } else {
      if (call.contains("wait") && call["wait"].is_boolean()) wait = call["wait"].get<bool>();
      Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
      dispatcher.dispatch(call["cmd"].get<std::string>(), std::move(args), reply);
    }
    if (wait) pending.back().wait();
    flush_ready(false);
  }
  flush_ready(true);
  return 0;
}
