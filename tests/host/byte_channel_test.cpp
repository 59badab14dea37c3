// The byte channel's own rules, with commands whose sink records what reaches it: uploads in
// one piece or many, the limits that refuse them, and every way an upload can end without
// its sink being committed (which must then undo whatever it began).
#include "bridge/byte_channel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace {

// What happened to the sinks: their bytes, and how each ended.
struct Log {
  // The log is locked because Async commands run on pool workers, and sinks may be destroyed there
  // while the test thread calls take.
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  // take returns everything logged so far and empties the log, so each check sees only the events
  // since the previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};
// One log is shared by every sink and every test, and SetUp empties it before each test.
Log log_;

// The destructor reports an uncommitted sink as a "dropped with" event, and the recorded bytes
// show how far the upload got before it was abandoned.
class RecordingSink : public ByteSink {
 public:
  explicit RecordingSink(std::string label) : label_(std::move(label)) {}
  // Only commit sets committed_, so any sink destroyed without a commit logs its bytes. For
  // example, an upload of "12" that is then aborted logs x dropped with "12".
  ~RecordingSink() override {
    if (!committed_) log_.add(label_ + " dropped with \"" + bytes_ + "\"");
  }
  // This is logged only when the channel passes on a size, so uploads sent without one never show
  // an expects event.
  void expect(std::uint64_t size) override { log_.add(label_ + " expects " + std::to_string(size)); }
  Result<void> write(std::string_view piece) override {
    // The piece "FAIL" makes write return an error instead of storing anything, and its bytes are
    // not appended.
    if (piece == "FAIL") return fail("the disk is full");
    bytes_ += piece;
    return {};
  }
  Result<Json> commit() override {
    committed_ = true;
    log_.add(label_ + " committed \"" + bytes_ + "\"");
    return Json{{"stored", bytes_}};
  }

 private:
  std::string label_;
  std::string bytes_;
  bool committed_ = false;
};

// Opens a sink named by the label argument. The label "refused" fails here, before any sink
// exists, so nothing is logged for it.
Result<std::unique_ptr<ByteSink>> open_sink(Session&, std::string label) {
  if (label == "refused") return fail("Bad id: \"refused\"");
  return std::make_unique<RecordingSink>(std::move(label));
}
// Answers either JSON or typed raw bytes (five bytes including a NUL), depending on the json
// argument, so both kinds of reply can be checked.
Result<ByteReply> give(Session&, bool as_json) {
  if (as_json) return ByteReply(Json("/home/me/Downloads/a.txt"));
  return ByteReply(OutgoingBytes{"image/png", std::string("\x89PNG\0", 5)});
}
Result<ByteReply> throws(Session&) { throw std::runtime_error("boom"); }
// Replies with the hash of the running thread's id, which lets a test compare where Sync and Async
// commands ran.
Result<ByteReply> where(Session&) { return ByteReply(Json(std::hash<std::thread::id>{}(std::this_thread::get_id()))); }

// The table is built once as a function-local static and shared by every test. put and put_sync
// have the same 10-byte limit and differ only in mode.
const std::vector<ByteCommand>& table() {
  static const std::vector<ByteCommand> t = {
      bytes_in<open_sink>("put", Mode::Async, {"label"}, 10, "Too large: at most 10 bytes"),
      bytes_in<open_sink>("put_sync", Mode::Sync, {"label"}, 10, "Too large: at most 10 bytes"),
      bytes_out<give>("get", Mode::Async, {"json"}),
      bytes_out<throws>("throws", Mode::Async),
      bytes_out<where>("where_sync", Mode::Sync),
      bytes_out<where>("where_async", Mode::Async),
  };
  return t;
}

struct ByteChannelTest : ::testing::Test {
  Session session;
  // Two workers let Async commands run off the test thread.
  WorkerPool pool{2};
  // The last argument is the idle time that drop_idle compares against. ATransferLeftIdleIsDropped
  // relies on 200 ms being longer than each 120 ms gap but shorter than three of them.
  ByteChannel channel{session, table(), pool, std::chrono::milliseconds(200)};

  void SetUp() override { log_.take(); }

  // Blocks until the reply callback fires, on whichever thread that happens. Counting replies
  // checks that the channel answers each request exactly once.
  Result<ByteReply> send(ByteRequest request) {
    std::promise<Result<ByteReply>> p;
    int replies = 0;
    // The callback captures locals by reference, which works because the get below waits for it.
    channel.handle(std::move(request), [&](Result<ByteReply> r) {
      ++replies;
      p.set_value(std::move(r));
    });
    auto result = p.get_future().get();
    EXPECT_EQ(replies, 1);
    return result;
  }
  // A new upload of `body`; `more`: pieces follow.
  Result<ByteReply> start(const std::string& command, const std::string& label, std::string body, bool more = false,
                          std::optional<std::uint64_t> size = std::nullopt) {
    ByteRequest r;
    r.command = command;
    r.args = {{"label", label}};
    r.body = std::move(body);
    r.more = more;
    r.size = size;
    return send(std::move(r));
  }
  Result<ByteReply> piece(const std::string& transfer, std::string body, bool more = false,
                          const std::string& command = "put") {
    ByteRequest r;
    r.command = command;
    r.transfer = transfer;
    r.body = std::move(body);
    r.more = more;
    return send(std::move(r));
  }
  static std::string id_of(const Result<ByteReply>& r) {
    return r && std::holds_alternative<Json>(*r) ? std::get<Json>(*r).value("transfer", "") : "";
  }
  // Returns "(no error)" on success, so an EXPECT_EQ against error text also fails visibly when a
  // call wrongly succeeds.
  static std::string error_of(const Result<ByteReply>& r) { return r ? "(no error)" : r.error(); }
};

TEST_F(ByteChannelTest, AnUploadInOneOrManyPiecesReachesItsSinkAndIsCommittedOnce) {
  // The size 5 matches the body, so the sink sees "expects 5" and then a commit, and the reply is
  // the sink's own commit JSON.
  const auto whole = start("put", "a", "hello", false, 5);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(std::get<Json>(*whole), Json({{"stored", "hello"}}));

  // more=true leaves the transfer open, so the reply carries a transfer id instead of a commit
  // result.
  const auto first = start("put_sync", "b", "he", true, 5);
  const std::string id = id_of(first);
  ASSERT_EQ(id.size(), 32u) << "an unguessable id";
  EXPECT_EQ(channel.open_transfers(), 1u);
  // Each intermediate piece is answered with the same transfer id.
  EXPECT_TRUE(id_of(piece(id, "l", true, "put_sync")) == id);
  const auto last = piece(id, "lo", false, "put_sync");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(std::get<Json>(*last), Json({{"stored", "hello"}}));
  EXPECT_EQ(channel.open_transfers(), 0u);
  // After the last piece the id is gone, and a later piece fails with kStopped just as an unknown
  // id does.
  EXPECT_EQ(error_of(piece(id, "!")), std::string(ByteChannel::kStopped)) << "a finished transfer takes no more";

  // An empty body with no size still opens and commits a sink. c commits with empty text and logs
  // no expects event.
  const auto empty = start("put", "c", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(log_.take(), (std::vector<std::string>{"a expects 5", "a committed \"hello\"", "b expects 5",
                                                   "b committed \"hello\"", "c committed \"\""}));
}

// Every way an upload can end short: each drops its sink uncommitted, with what it had.
TEST_F(ByteChannelTest, UploadsThatEndShortOrRunLongKeepNothing) {
  // Each case runs one way an upload can end, and lists the error expected from its last reply and
  // the sink events it logs.
  struct Case {
    const char* what;
    std::function<Result<ByteReply>(ByteChannelTest&)> run;
    std::string error;
    std::vector<std::string> events;
  };
  const std::string too_large = "Too large: at most 10 bytes";
  const std::string longer = "The upload is longer than it said it would be; nothing of it was kept";
  const std::string stopped(ByteChannel::kStopped);
  // In "pieces add up past the limit", 6 bytes and then 5 make 11, over the limit of 10. No size
  // is announced, so there is no expects event, and the sink is dropped holding its 6 bytes.
  // "announced too large" is refused from the size alone, before any sink opens.
  const Case cases[] = {
      {"announced too large", [](auto& t) { return t.start("put", "x", "", true, 11); }, too_large, {}},
      {"one piece too large", [](auto& t) { return t.start("put", "x", std::string(11, 'z')); }, too_large, {}},
      {"pieces add up past the limit",
       [](auto& t) {
         const auto id = id_of(t.start("put", "x", "123456", true));
         return t.piece(id, "78901");
       },
       too_large,
       {"x dropped with \"123456\""}},
      {"longer than announced",
       [](auto& t) {
         // The upload announces 3 bytes and holds 2, so the next piece of 2 would make 4. It is
         // refused with the longer message and the sink is dropped holding "12".
         const auto id = id_of(t.start("put", "x", "12", true, 3));
         return t.piece(id, "34");
       },
       longer,
       {"x expects 3", "x dropped with \"12\""}},
      {"ends before its announced size",
       [](auto& t) {
         // 2 + 1 = 3 bytes reach the sink, but the transfer ends (more is false) short of the
         // announced 5. The sink is dropped with "123" and the reply is kStopped.
         const auto id = id_of(t.start("put", "x", "12", true, 5));
         return t.piece(id, "3");
       },
       stopped,
       {"x expects 5", "x dropped with \"123\""}},
      {"a piece the sink cannot write",
       [](auto& t) {
         // The failing write leaves "12" in the sink, and the transfer closes, since no transfer
         // is open after this case.
         const auto id = id_of(t.start("put", "x", "12", true));
         return t.piece(id, "FAIL", true);
       },
       "the disk is full",
       {"x dropped with \"12\""}},
      {"the sink cannot be opened", [](auto& t) { return t.start("put", "refused", "12"); }, "Bad id: \"refused\"", {}},
      {"the page gives up",
       [](auto& t) -> Result<ByteReply> {
         // An abort request is answered with JSON null and discards the transfer, so the piece
         // that follows finds no transfer.
         const auto id = id_of(t.start("put", "x", "12", true));
         ByteRequest r;
         r.command = "put";
         r.transfer = id;
         r.abort = true;
         const auto aborted = t.send(std::move(r));
         if (!aborted || std::get<Json>(*aborted) != Json(nullptr)) return fail("abort was not answered null");
         return t.piece(id, "3");
       },
       stopped,
       {"x dropped with \"12\""}},
      {"a piece for another command",
       [](auto& t) {
         const auto id = id_of(t.start("put", "x", "12", true));
         // A piece naming a different command from the one that started the transfer is refused
         // with kStopped. It does not end the transfer: the empty final piece under put still
         // commits "12".
         const auto wrong = t.piece(id, "3", false, "put_sync");
         t.piece(id, "", false);  // the transfer itself goes on, and ends here
         return wrong;
       },
       stopped,
       {"x committed \"12\""}},
      {"an unknown transfer", [](auto& t) { return t.piece("0123456789abcdef0123456789abcdef", "3"); }, stopped, {}},
  };
  // After each case the log is drained and no transfer may remain open, so one case cannot leak
  // into the next.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.run(*this)), c.error) << c.what;
    EXPECT_EQ(log_.take(), c.events) << c.what;
    EXPECT_EQ(channel.open_transfers(), 0u) << c.what;
  }
}

TEST_F(ByteChannelTest, ATransferLeftIdleIsDropped) {
  const std::string kept = id_of(start("put", "kept", "1", true));
  const std::string idle = id_of(start("put", "idle", "1", true));
  // Each of the three 120 ms gaps is under the 200 ms limit for kept, but idle goes 360 ms without
  // a piece.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_TRUE(piece(kept, "2", true)) << "a transfer that keeps sending stays open";
  }
  // drop_idle is called directly, so the sweep happens at a known moment.
  channel.drop_idle();
  EXPECT_EQ(channel.open_transfers(), 1u);
  EXPECT_EQ(log_.take(), (std::vector<std::string>{"idle dropped with \"1\""}));
  EXPECT_EQ(error_of(piece(idle, "2")), std::string(ByteChannel::kStopped));
  // kept already holds "1" plus three "2"s, and this last "3" completes it as "12223".
  ASSERT_TRUE(piece(kept, "3"));
  EXPECT_EQ(log_.take(), (std::vector<std::string>{"kept committed \"12223\""}));
}

TEST_F(ByteChannelTest, CommandsThatGiveBytesAnswerBytesOrJsonAndTakeNoUpload) {
  ByteRequest bytes;
  bytes.command = "get";
  bytes.args = {{"json", false}};
  // With json false, give answers raw bytes together with a type.
  const auto got = send(bytes);
  ASSERT_TRUE(got) << got.error();
  const auto& out = std::get<OutgoingBytes>(*got);
  EXPECT_EQ(out.type, "image/png");
  EXPECT_EQ(out.bytes, std::string("\x89PNG\0", 5));

  bytes.args = {{"json", true}};
  EXPECT_EQ(std::get<Json>(*send(bytes)), Json("/home/me/Downloads/a.txt"));

  // A command that gives bytes refuses any request body.
  bytes.body = "x";
  EXPECT_EQ(error_of(send(bytes)), "get: takes no upload");
  bytes.body.clear();
  bytes.args = {{"json", "yes"}};
  EXPECT_EQ(error_of(send(bytes)), "get: argument 'json' must be true or false");
  // Command names are matched case-sensitively.
  bytes.command = "Get";
  EXPECT_EQ(error_of(send(bytes)), "Command not found: Get");
  bytes.command = "throws";
  // A thrown exception comes back as an error that names the command and carries the exception's
  // message.
  EXPECT_EQ(error_of(send(bytes)), "throws failed: boom");
}

TEST_F(ByteChannelTest, SyncRunsOnTheCallerAsyncOnAWorker) {
  const Json here(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  ByteRequest r;
  r.command = "where_sync";
  // A Sync reply carries the caller's thread hash, while an Async reply comes from a pool worker
  // and so differs.
  EXPECT_EQ(std::get<Json>(*send(r)), here);
  r.command = "where_async";
  EXPECT_NE(std::get<Json>(*send(r)), here);
}

}  // namespace
