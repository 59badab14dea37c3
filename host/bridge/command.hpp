// How a command is declared: a name, a mode, the argument keys, and a plain function of
// typed arguments. `command<fn>("name", Mode::Sync, {"key", ...})` reads each key from the
// page's argument object and converts it to the function's parameter type, so the table in
// commands.cpp is the whole surface and no command parses its own arguments.
//
// Parameter types and the JSON they accept:
//   std::string                 text
//   std::optional<std::string>  text or null (a missing key counts as null)
//   bool                        true or false
//   std::uint64_t               non-negative number without fraction
//   JsonObject                  JSON object
//   Json                        any JSON value (a missing key is null)
//   std::vector<FileArg>        array of {name: text, data: text (base64), ref?: text}
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

enum class Mode { Sync, Async };

struct FileArg {
  std::string name;
  std::string data;  // base64, decoded by the command so its error text is the decoder's
  std::optional<std::string> ref;
};

struct Command {
  std::string_view name;
  Mode mode;
  // Converts the arguments and runs the command; never throws past the dispatcher. The
  // values are moved out of `args` (an upload's data is megabytes), so it is spent afterwards.
  std::function<Result<Json>(Session&, Json& args)> run;
};

namespace bridge_detail {

template <class T>
struct ArgReader;

inline std::string missing(std::string_view cmd, std::string_view key) {
  return std::string(cmd) + ": missing argument '" + std::string(key) + "'";
}
inline std::string wrong(std::string_view cmd, std::string_view key, std::string_view want) {
  return std::string(cmd) + ": argument '" + std::string(key) + "' must be " + std::string(want);
}

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(std::string_view cmd, Json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end()) return fail(missing(cmd, key));
    if (!it->is_string()) return fail(wrong(cmd, key, "text"));
    return std::move(it->get_ref<std::string&>());
  }
};

template <>
struct ArgReader<std::optional<std::string>> {
  static Result<std::optional<std::string>> read(std::string_view cmd, Json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(wrong(cmd, key, "text or null"));
    return std::optional<std::string>(std::move(it->get_ref<std::string&>()));
  }
};

template <>
struct ArgReader<bool> {
  static Result<bool> read(std::string_view cmd, Json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end()) return fail(missing(cmd, key));
    if (!it->is_boolean()) return fail(wrong(cmd, key, "true or false"));
    return it->get<bool>();
  }
};

template <>
struct ArgReader<std::uint64_t> {
  static Result<std::uint64_t> read(std::string_view cmd, Json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end()) return fail(missing(cmd, key));
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    // JavaScript sends every number as a double; a whole one is an integer.
    if (it->is_number_float()) {
      const double d = it->get<double>();
      if (d >= 0 && d <= 9007199254740992.0 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
        return static_cast<std::uint64_t>(d);
    }
    return fail(wrong(cmd, key, "a non-negative integer"));
  }
};

template <>
struct ArgReader<JsonObject> {
  static Result<JsonObject> read(std::string_view cmd, Json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end()) return fail(missing(cmd, key));
    if (!it->is_object()) return fail(wrong(cmd, key, "an object"));
    return JsonObject{std::move(*it)};
  }
};

template <>
struct ArgReader<Json> {
  static Result<Json> read(std::string_view, Json& args, std::string_view key) {
    auto it = args.find(key);
    return it == args.end() ? Json(nullptr) : std::move(*it);
  }
};

template <>
struct ArgReader<std::vector<FileArg>> {
  static Result<std::vector<FileArg>> read(std::string_view cmd, Json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end()) return fail(missing(cmd, key));
    constexpr std::string_view shape = "a list of files with text 'name' and 'data'";
    if (!it->is_array()) return fail(wrong(cmd, key, shape));
    std::vector<FileArg> files;
    for (Json& f : *it) {
      if (!f.is_object()) return fail(wrong(cmd, key, shape));
      auto name = f.find("name");
      auto data = f.find("data");
      auto ref = f.find("ref");
      if (name == f.end() || !name->is_string() || data == f.end() || !data->is_string())
        return fail(wrong(cmd, key, shape));
      if (ref != f.end() && !ref->is_null() && !ref->is_string()) return fail(wrong(cmd, key, shape));
      FileArg file{std::move(name->get_ref<std::string&>()), std::move(data->get_ref<std::string&>()), std::nullopt};
      if (ref != f.end() && ref->is_string()) file.ref = ref->get<std::string>();
      files.push_back(std::move(file));
    }
    return files;
  }
};

template <class Fn>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(Session&, P...)> {
  using Params = std::tuple<std::remove_cvref_t<P>...>;
  static constexpr std::size_t arity = sizeof...(P);
};

template <class Tuple, std::size_t... I>
Result<Tuple> read_all([[maybe_unused]] std::string_view cmd, Json& args,
                       const std::array<std::string_view, sizeof...(I)>& keys, std::index_sequence<I...>) {
  Tuple values;
  std::string error;
  // Reads in declaration order and stops at the first bad key, so the text names it.
  const bool ok = ([&] {
    auto value = ArgReader<std::tuple_element_t<I, Tuple>>::read(cmd, args, keys[I]);
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    std::get<I>(values) = std::move(*value);
    return true;
  }() && ...);
  if (!ok) return fail(std::move(error));
  return values;
}

// Converts the page's arguments and calls Fn with them: the shared core of every kind of
// command. Commands without arguments accept any value; the rest need an object.
template <auto Fn, class R, std::size_t N>
R call_with_args(std::string_view name, const std::array<std::string_view, N>& keys, Session& session, Json& args) {
  using Sig = Signature<decltype(Fn)>;
  using Params = typename Sig::Params;
  if constexpr (Sig::arity > 0) {
    if (!args.is_object()) return fail(std::string(name) + ": arguments must be an object");
  }
  auto values = read_all<Params>(name, args, keys, std::make_index_sequence<Sig::arity>{});
  if (!values) return std::unexpected(std::move(values).error());
  return std::apply([&](auto&&... a) { return Fn(session, std::move(a)...); }, std::move(*values));
}

}  // namespace bridge_detail

// Declares a command whose function takes (Session&, typed args...) and returns Result<Json>.
// `keys` lists the page's argument keys in parameter order.
template <auto Fn>
Command command(std::string_view name, Mode mode,
                std::array<std::string_view, bridge_detail::Signature<decltype(Fn)>::arity> keys = {}) {
  return Command{name, mode, [name, keys](Session& session, Json& args) -> Result<Json> {
                   return bridge_detail::call_with_args<Fn, Result<Json>>(name, keys, session, args);
                 }};
}
