// One exported operation's whole call: checks the client and every
// (pointer, length) before anything is sent, runs the Client method and
// hands its answer over in memory the caller frees with tarsel_free.
#ifndef TARSEL_CAPI_CALL_H
#define TARSEL_CAPI_CALL_H

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "capi/client_handle.h"
#include "capi/failure.h"

namespace tarsel::capi {

struct Input {
  const void* data;
  std::int64_t length;
};

struct Answer {
  unsigned char** data = nullptr;
  std::int64_t* length = nullptr;
};

bool ViewOf(Input input, std::string_view& view);
// A copy of `bytes` with a NUL after them, or nullptr when memory ran out.
unsigned char* CopyOut(std::string_view bytes);

inline tarsel_error* Deliver(const Status& status, Answer) {
  return status ? nullptr : FailureOf(status.error());
}

template <typename T>
tarsel_error* Deliver(const Result<T>& result, Answer answer) {
  if (!result) return FailureOf(result.error());
  const std::string_view bytes(reinterpret_cast<const char*>(result->data()), result->size());
  unsigned char* copy = CopyOut(bytes);
  if (copy == nullptr) return NoMemoryFailure();
  *answer.data = copy;
  *answer.length = static_cast<std::int64_t>(bytes.size());
  return nullptr;
}

// What the caller passes for one of the method's parameters: an int as it
// is, a (pointer, length) for bytes, texts and paths alike.
template <typename Param>
using Supplied = std::conditional_t<std::is_same_v<Param, int>, int, Input>;

inline bool Take(int value, int& taken) {
  taken = value;
  return true;
}
inline bool Take(Input input, std::string_view& taken) {
  return ViewOf(input, taken);
}

// An export's body: the Client method, where its answer goes (nothing for a
// Status) and the method's inputs in its order.
template <typename Answered, typename... Params>
tarsel_error* Call(tarsel_client* client, Answered (Client::*method)(Params...), Answer answer,
                   Supplied<Params>... inputs) {
  return Guarded([&]() -> tarsel_error* {
    if (client == nullptr) return LibraryFailure(RC_NULL_HANDLE);
    if (!std::is_same_v<Answered, Status> && (answer.data == nullptr || answer.length == nullptr)) {
      return LibraryFailure(RC_BAD_ARGUMENT);
    }
    std::tuple<std::conditional_t<std::is_same_v<Params, int>, int, std::string_view>...> taken;
    // In order, stopping at the first that does not fit.
    const bool fit = std::apply([&](auto&... each) { return (Take(inputs, each) && ...); }, taken);
    if (!fit) return LibraryFailure(RC_BAD_ARGUMENT);
    return std::apply(
        [&](const auto&... each) {
          return Deliver((client->Use().*method)(std::decay_t<Params>(each)...), answer);
        },
        taken);
  });
}

}  // namespace tarsel::capi

#endif
