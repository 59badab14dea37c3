/*
 * Tests the dispatcher that turns a command name and JSON arguments into a call of a typed
 * function, using a small table of commands that echo, throw, fail or report their thread. Every
 * call goes through dispatch with a callback, and the fixture blocks on a promise until the single
 * reply arrives. The cases check the exact messages for rejected names and argument types, the
 * conversion of valid arguments, thrown exceptions returned as errors, which thread Sync and Async
 * commands run on, and that many async calls each get one reply. A last test checks how the worker
 * pool drains at exit.
 */
#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

// Returns each converted argument under its own key, so a test sees what the dispatcher made of
// the JSON.
Result<Json> echo(Session&, std::string text, std::optional<std::string> maybe, bool flag, std::uint64_t n,
                  JsonObject obj, Json any) {
  return Json{{"text", text}, {"maybe", maybe ? Json(*maybe) : Json()}, {"flag", flag}, {"n", n}, {"obj", obj.value},
              {"any", any}};
}
Result<Json> no_args(Session&) { return 42; }
Result<Json> throws(Session&) { throw std::runtime_error("boom"); }
Result<Json> fails(Session&) { return fail("DSM error 105"); }
Result<Json> where(Session&) { return Json(std::hash<std::thread::id>{}(std::this_thread::get_id())); }
Result<Json> files(Session&, std::vector<FileArg> f) {
  Json out = Json::array();
  // Each file becomes the triple [name, data, ref or null].
  for (auto& x : f) out.push_back({x.name, x.data, x.ref ? Json(*x.ref) : Json()});
  return out;
}

const std::vector<Command>& table() {
  // Each name list matches the function's parameters after Session, in order.
  static const std::vector<Command> t = {
      command<echo>("echo", Mode::Sync, {"text", "maybe", "flag", "n", "obj", "any"}),
      command<no_args>("cache_size", Mode::Sync),
      command<throws>("throws", Mode::Sync),
      command<throws>("throws_async", Mode::Async),
      command<fails>("fails", Mode::Async),
      command<where>("where_sync", Mode::Sync),
      command<where>("where_async", Mode::Async),
      command<files>("files", Mode::Sync, {"files"}),
  };
  return t;
}

struct Fixture : ::testing::Test {
  Session session;
  WorkerPool pool{2};
  Dispatcher dispatcher{session, table(), pool};

  Result<Json> call(std::string_view name, const Json& args) {
    std::promise<Result<Json>> p;
    int replies = 0;
    dispatcher.dispatch(name, args, [&](Result<Json> r) {
      ++replies;
      p.set_value(std::move(r));
    });
    auto result = p.get_future().get();
    EXPECT_EQ(replies, 1);
    return result;
  }
};

// One valid argument set for echo. with and without make variants that differ from it in exactly
// one key, so each rejection has a single cause.
const Json kGood = {{"text", "t"}, {"maybe", nullptr}, {"flag", true}, {"n", 7}, {"obj", {{"a", 1}}}, {"any", {1, 2}}};

Json with(Json base, const std::string& key, Json value) {
  base[key] = std::move(value);
  return base;
}
Json without(Json base, const std::string& key) {
  base.erase(key);
  return base;
}

TEST_F(Fixture, RejectionsNameTheCommandAndTheKey) {
  struct Case {
    const char* what;
    std::string name;
    Json args;
    std::string error;
  };
  // Messages name the command and then the key. A non-object argument set has no key to name.
  const Case cases[] = {
      {"unknown name", "nope", Json::object(), "Command not found: nope"},
      {"case differs", "Cache_size", Json::object(), "Command not found: Cache_size"},
      {"prefix of a name", "cache_siz", Json::object(), "Command not found: cache_siz"},
      {"missing key", "echo", without(kGood, "text"), "echo: missing argument 'text'"},
      {"text as number", "echo", with(kGood, "text", 5), "echo: argument 'text' must be text"},
      {"boolean as text", "echo", with(kGood, "flag", "true"), "echo: argument 'flag' must be true or false"},
      {"negative integer", "echo", with(kGood, "n", -1), "echo: argument 'n' must be a non-negative integer"},
      {"fractional integer", "echo", with(kGood, "n", 1.5), "echo: argument 'n' must be a non-negative integer"},
      {"object as array", "echo", with(kGood, "obj", Json::array()), "echo: argument 'obj' must be an object"},
      {"text-or-null as number", "echo", with(kGood, "maybe", 3), "echo: argument 'maybe' must be text or null"},
      {"arguments not an object", "echo", Json::array(), "echo: arguments must be an object"},
      {"file without data",
       "files",
       {{"files", {{{"name", "a"}}}}},
       "files: argument 'files' must be a list of files with text 'name' and 'data'"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST_F(Fixture, ConvertsTypedArgumentsAndIgnoresExtraKeys) {
  // 9007199254740992 is 2^53 written as a double, and it must convert to the exact unsigned
  // integer. The extra key is ignored.
  auto r = call("echo", with(with(kGood, "extra", "ignored"), "n", 9007199254740992.0));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["n"], 9007199254740992ULL);
  EXPECT_EQ((*r)["maybe"], nullptr);
  EXPECT_EQ((*r)["obj"], (Json{{"a", 1}}));

  // A missing "text or null" key counts as null; a missing "any" key is null too.
  auto missing = call("echo", without(without(kGood, "maybe"), "any"));
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["maybe"], nullptr);
  EXPECT_EQ((*missing)["any"], nullptr);

  auto f =
      call("files", {{"files", {{{"name", "a.png"}, {"data", "AA=="}, {"ref", "r1"}}, {{"name", "b"}, {"data", ""}}}}});
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (Json{{"a.png", "AA==", "r1"}, {"b", "", nullptr}}));
}

TEST_F(Fixture, CommandsWithoutArgumentsAcceptAnything) {
  // cache_size declares no argument names, so any JSON passes, even null, text or an array.
  for (const Json& args : {Json(), Json::object(), Json{{"x", 1}}, Json::array(), Json("text")}) {
    auto r = call("cache_size", args);
    ASSERT_TRUE(r) << args.dump();
    EXPECT_EQ(*r, 42);
  }
}

TEST_F(Fixture, NothingACommandThrowsEndsTheProcess) {
  auto sync = call("throws", Json::object());
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error(), "throws failed: boom");
  auto async = call("throws_async", Json::object());
  ASSERT_FALSE(async);
  EXPECT_EQ(async.error(), "throws_async failed: boom");
  auto failed = call("fails", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "DSM error 105");
}

TEST_F(Fixture, SyncRunsOnTheCallerAsyncOnAWorker) {
  const auto here = std::hash<std::thread::id>{}(std::this_thread::get_id());
  EXPECT_EQ(*call("where_sync", Json::object()), here);
  EXPECT_NE(*call("where_async", Json::object()), here);
}

TEST_F(Fixture, ManyAsyncCallsEachGetExactlyOneReply) {
  constexpr int kCalls = 200;
  std::atomic<int> replies{0};
  std::promise<void> done;
  for (int i = 0; i < kCalls; ++i) {
    // Odd calls succeed on a worker and even ones fail, 100 of each.
    dispatcher.dispatch(i % 2 ? "where_async" : "fails", Json::object(), [&](Result<Json>) {
      if (++replies == kCalls) done.set_value();
    });
  }
  done.get_future().wait();
  // Waits briefly after the 200th reply so that any extra reply would be counted before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(replies.load(), kCalls);
}

}  // namespace

// At the program's end: tasks not yet started are dropped, a stuck one is reported rather
// than waited for, and a pool whose tasks have finished says so.
TEST(WorkerPoolAtExit, DropsWaitingTasksAndDoesNotWaitForAStuckOne) {
  WorkerPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran{0};
  // This task holds the pool's only worker until release, so the three tasks posted after it
  // cannot start.
  pool.post([&] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  for (int i = 0; i < 3; ++i) pool.post([&] { ++ran; });

  // drain_for returns false when its time runs out while a task is still running.
  EXPECT_FALSE(pool.drain_for(std::chrono::milliseconds(50)));
  release.set_value();
  // Once released, the stuck task ends and drain_for returns true, yet ran stays 0, so the three
  // waiting tasks were dropped, not run.
  EXPECT_TRUE(pool.drain_for(std::chrono::seconds(10)));
  EXPECT_EQ(ran.load(), 0);
}
