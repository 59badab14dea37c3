// host-call: runs host commands through the real dispatcher and one Session, without the
// window. One JSON line per call on stdin:
//   {"cmd": "cache_put", "args": {"name": "index", "text": "[]"}}
// one JSON line per reply on stdout, in the order of the calls:
//   {"ok": <result>}   or   {"error": "<text>"}
// A call normally finishes before the next line is read. Add "wait": false to start it and
// read on at once, so tests can run asynchronous commands (two sign-ins, say) side by side;
// the replies still come out in input order.
//
// Commands of the byte channel take "bytes" in place of "cmd", and always finish before
// the next line:
//   {"bytes": "local_file_put", "args": {...}, "body_file": "/path"}   (or "body": "text")
//   {"bytes": "local_file_get", "args": {...}, "out": "/path"}
// The upload goes in pieces of "piece" bytes (default: all at once) with its size announced
// (or "size": a number to announce, false for none); "pieces": n sends only the first n and
// leaves the transfer open. Bytes that come back are written to "out" and answered
// {"ok": {"type": t, "size": n}}, or without "out" as {"ok": {"type": t, "base64": b}}.
// "timed": true adds "us", the microseconds the channel took, reading the body file and
// writing "out" not counted (benchmarks compare that with their floors).
// A command's line may say "timed": true as well: "us" is then the time from its dispatch to
// its reply, the pipe to and from this program not counted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "bridge/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "storage/atomic_file.hpp"
#include "util/codec.hpp"

namespace {

Result<ByteReply> send_piece(ByteChannel& channel, ByteRequest request) {
  std::promise<Result<ByteReply>> done;
  auto answer = done.get_future();
  channel.handle(std::move(request), [&done](Result<ByteReply> r) { done.set_value(std::move(r)); });
  return answer.get();
}

Result<Json> byte_call(ByteChannel& channel, Json& call) {
  const std::string command = call["bytes"].get<std::string>();
  Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
  std::string body;
  if (call.contains("body_file") && call["body_file"].is_string()) {
    auto read = read_file(call["body_file"].get<std::string>());
    if (!read || !*read) return fail("host-call: cannot read body_file");
    body = std::move(**read);
  } else if (call.contains("body") && call["body"].is_string()) {
    body = call["body"].get<std::string>();
  }
  const std::size_t piece = call.value("piece", std::size_t{0});
  const std::size_t pieces = call.value("pieces", std::size_t{0});
  std::optional<std::uint64_t> size = body.size();
  if (call.contains("size") && call["size"].is_number_unsigned()) size = call["size"].get<std::uint64_t>();
  if (call.contains("size") && call["size"] == false) size.reset();

  std::string transfer;
  std::size_t at = 0;
  std::size_t sent = 0;
  const bool timed = call.value("timed", false);
  const auto started = std::chrono::steady_clock::now();
  const auto with_time = [&](Json reply) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    if (timed) reply = Json{{"result", std::move(reply)}, {"us", us.count()}};
    return reply;
  };
  for (;;) {
    ByteRequest request;
    request.command = command;
    const std::size_t n = piece == 0 ? body.size() - at : std::min(piece, body.size() - at);
    request.body = body.substr(at, n);
    at += n;
    request.more = at < body.size();
    if (transfer.empty()) {
      request.args = args;
      request.size = size;
    } else {
      request.transfer = transfer;
    }
    ByteReply reply = TRY(send_piece(channel, std::move(request)));
    ++sent;
    if (auto* json = std::get_if<Json>(&reply)) {
      const bool open = at < body.size() && json->is_object() && json->contains("transfer");
      if (!open || (pieces != 0 && sent == pieces)) return with_time(std::move(*json));
      transfer = (*json)["transfer"].get<std::string>();
      continue;
    }
    auto& out = std::get<OutgoingBytes>(reply);
    const Json took = with_time(nullptr);
    const auto answer = [&](Json value) {
      if (timed) value = Json{{"result", std::move(value)}, {"us", took["us"]}};
      return value;
    };
    if (call.contains("out") && call["out"].is_string()) {
      std::ofstream file(call["out"].get<std::string>(), std::ios::binary | std::ios::trunc);
      file.write(out.bytes.data(), static_cast<std::streamsize>(out.bytes.size()));
      if (!file) return fail("host-call: cannot write out");
      return answer(Json{{"type", out.type}, {"size", out.bytes.size()}});
    }
    return answer(Json{{"type", out.type}, {"base64", base64_encode(out.bytes)}});
  }
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  Session session;
  WorkerPool pool(8);
  Dispatcher dispatcher(session, command_table(), pool);
  ByteChannel channel(session, byte_command_table(), pool);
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
    Json call = parse_json(line);
    const bool timed = !call.is_discarded() && call.is_object() && call.value("timed", false) && call.contains("cmd");
    const auto started = std::chrono::steady_clock::now();
    auto reply = [promise, timed, started](Result<Json> result) {
      Json out = Json::object();
      if (timed) {
        const auto took = std::chrono::steady_clock::now() - started;
        out["us"] = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
      }
      if (result)
        out["ok"] = std::move(*result);
      else
        out["error"] = std::move(result).error();
      promise->set_value(to_json_text(out));
    };
    bool wait = true;
    if (!call.is_discarded() && call.is_object() && call.contains("bytes") && call["bytes"].is_string()) {
      reply(byte_call(channel, call));
    } else if (call.is_discarded() || !call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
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
