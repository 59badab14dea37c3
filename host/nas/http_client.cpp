#include "nas/http_client.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "nas/curl_handles.hpp"
#include "nas/transport_error.hpp"

namespace {

constexpr long kConnectLimitMs = 5000;
constexpr long kIdleConnectionSeconds = 20;
constexpr long kMaxRedirects = 10;
constexpr std::size_t kIdleHandles = 8;
constexpr long kDefaultBuffer = 16 * 1024;
constexpr long kStreamBuffer = 256 * 1024;

// curl_global_init must run once before any handle exists, and not concurrently with
// another curl call; a function-local static gives both.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct WriteSink {
  std::string* body;
  std::size_t limit;
  bool over_limit = false;
  bool reserved = false;
  CURL* easy;
  const std::function<bool(std::string_view, std::string_view)>* receiver = nullptr;
  std::size_t received = 0;
  bool receiver_stopped = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<WriteSink*>(user);
  const size_t n = size * count;
  if (sink->receiver != nullptr && *sink->receiver) {
    if (sink->limit != 0 && sink->received + n > sink->limit) {
      sink->over_limit = true;
      return 0;
    }
    sink->received += n;
    const char* type = nullptr;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_TYPE, &type);
    if (!(*sink->receiver)(std::string_view(data, n), type != nullptr ? type : "")) {
      sink->receiver_stopped = true;
      return 0;
    }
    return n;
  }
  if (!sink->reserved) {
    // One allocation for the whole body when the server says how long it is.
    sink->reserved = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        (sink->limit == 0 || static_cast<std::size_t>(length) <= sink->limit))
      sink->body->reserve(static_cast<std::size_t>(length));
  }
  if (sink->limit != 0 && sink->body->size() + n > sink->limit) {
    sink->over_limit = true;
    return 0;  // stops the transfer
  }
  sink->body->append(data, n);
  return n;
}

// Feeds a body kept in pieces; curl may rewind it to send it again after a redirect.
struct PieceReader {
  const std::vector<std::string_view>* pieces;
  std::size_t piece = 0;
  std::size_t offset = 0;
};

size_t read_pieces(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<PieceReader*>(user);
  const size_t room = size * count;
  size_t filled = 0;
  while (filled < room && r->piece < r->pieces->size()) {
    const std::string_view piece = (*r->pieces)[r->piece];
    const size_t n = std::min(room - filled, piece.size() - r->offset);
    std::memcpy(buffer + filled, piece.data() + r->offset, n);
    filled += n;
    r->offset += n;
    if (r->offset == piece.size()) {
      ++r->piece;
      r->offset = 0;
    }
  }
  return filled;
}

int seek_pieces(void* user, curl_off_t position, int origin) {
  auto* r = static_cast<PieceReader*>(user);
  if (origin != SEEK_SET || position < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<std::size_t>(position);
  r->piece = 0;
  r->offset = 0;
  while (r->piece < r->pieces->size() && left >= (*r->pieces)[r->piece].size()) {
    left -= (*r->pieces)[r->piece].size();
    ++r->piece;
  }
  if (r->piece == r->pieces->size() && left > 0) return CURL_SEEKFUNC_FAIL;
  r->offset = left;
  return CURL_SEEKFUNC_OK;
}

}  // namespace

struct HttpClient::State {
  ClientOptions options;
  // Declared before anything that could hold an easy handle: the share must outlive them.
  CurlShare share;
  // One lock per kind of shared data, so a cookie update never waits for a DNS lookup.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CurlSlist connect_to;
  // Idle easy handles, reused so a request does not pay for a fresh handle's buffers and
  // state; their connections live in the share either way.
  std::mutex idle_mutex;
  std::vector<CurlEasy> idle;

  // Idle handles keep every setting that is the same for all requests of this client;
  // `send` sets the rest each time. No curl_easy_reset: it would drop the cookie engine's
  // setting (and leak its list inside libcurl).
  CurlEasy take_handle() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CurlEasy easy = std::move(idle.back());
        idle.pop_back();
        return easy;
      }
    }
    CurlEasy easy(curl_easy_init());
    if (!easy) return easy;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, share.get());
    // Turns the cookie engine on; the share holds the cookies, no file is read.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    // A typed address must not turn the client into a file reader or another protocol's client.
    const char* protocols = options.https_only ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.verify_certificates ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.verify_certificates ? 2L : 0L);
    if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
    if (connect_to.get() != nullptr) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_pieces);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seek_pieces);
    return easy;
  }

  void give_back(CurlEasy easy) {
    if (!easy) return;
    // Nothing of the finished request may stay reachable from an idle handle.
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, nullptr);
    std::lock_guard lock(idle_mutex);
    if (idle.size() < kIdleHandles) idle.push_back(std::move(easy));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<State*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::~HttpClient() = default;

const ClientOptions& HttpClient::options() const { return state_->options; }

Result<std::shared_ptr<HttpClient>> HttpClient::create(const ClientOptions& options) {
  if (!curl_ready()) return fail("Could not start the HTTP client");
  auto state = std::make_unique<State>();
  state->options = options;
  state->share.reset(curl_share_init());
  if (!state->share) return fail("Could not start the HTTP client");
  CURLSH* sh = state->share.get();
  bool ok = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &State::lock) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &State::unlock) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_USERDATA, state.get()) == CURLSHE_OK;
  for (curl_lock_data kind :
       {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    ok = ok && curl_share_setopt(sh, CURLSHOPT_SHARE, kind) == CURLSHE_OK;
  }
  if (!ok) return fail("Could not start the HTTP client");
  for (const auto& entry : options.connect_to) {
    if (!state->connect_to.append(entry.c_str())) return fail("Could not start the HTTP client");
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(state)));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  CurlEasy easy = state_->take_handle();
  if (!easy) return fail("Could not start the HTTP client");
  struct GiveBack {
    State& state;
    CurlEasy& easy;
    ~GiveBack() { state.give_back(std::move(easy)); }
  } give_back{*state_, easy};
  CURL* h = easy.get();

  CurlSlist headers;
  for (const auto& [name, value] : request.headers) {
    // "Name:" with nothing after it would make curl drop the header; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!headers.append(line.c_str())) return fail("Could not start the HTTP client");
  }
  if (request.method == HttpMethod::Post) {
    if (!request.content_type.empty()) {
      const std::string line = "Content-Type: " + request.content_type;
      if (!headers.append(line.c_str())) return fail("Could not start the HTTP client");
    }
    // Large bodies would otherwise wait for a "100 Continue" some servers never send.
    if (!headers.append("Expect:")) return fail("Could not start the HTTP client");
  }

  HttpResponse response;
  PieceReader reader{&request.body_pieces};
  WriteSink sink{&response.body, request.max_body, false, false, h, &request.on_body};
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count() * 1000));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_READDATA, &reader);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &reader);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Large bodies move in larger steps: fewer callbacks and writes per megabyte.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, request.on_body ? kStreamBuffer : kDefaultBuffer);
  if (request.method == HttpMethod::Get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.body_pieces.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    // No POSTFIELDS: the body comes from the read callback, piece by piece.
    curl_off_t total = 0;
    for (const auto piece : request.body_pieces) total += static_cast<curl_off_t>(piece.size());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, total);
  }

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_WRITE_ERROR && sink.receiver_stopped) return fail("The reply could not be stored");
  if (code == CURLE_WRITE_ERROR && sink.over_limit) {
    response.status = status;
    response.over_limit = true;
    response.body.clear();
    response.body.shrink_to_fit();
  } else if (code != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    return fail(transport_error_text(code, request.url, error_buffer, static_cast<int>(os_errno), status > 0));
  }
  response.status = status;
  const char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) response.content_type = type;
  return response;
}
