// One exported operation's whole call: checks the client and every
// (pointer, length) before anything is sent, runs the Client method and
// hands its answer over in memory the caller frees with tarsel_free.
#ifndef TARSEL_CAPI_CALL_H
#define TARSEL_CAPI_CALL_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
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

// No operation takes more than three inputs.
using Views = std::array<std::string_view, 3>;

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

template <typename Operation>
tarsel_error* Call(tarsel_client* client, std::initializer_list<Input> inputs, Answer answer,
                   Operation operation) {
  constexpr bool kAnswers =
      !std::is_same_v<std::invoke_result_t<Operation, Client&, const Views&>, Status>;
  return Guarded([&]() -> tarsel_error* {
    if (client == nullptr) return LibraryFailure(RC_NULL_HANDLE);
    if (kAnswers && (answer.data == nullptr || answer.length == nullptr)) {
      return LibraryFailure(RC_BAD_ARGUMENT);
    }
    Views views;
    std::size_t next = 0;
    for (const Input& input : inputs) {
      if (!ViewOf(input, views[next++])) return LibraryFailure(RC_BAD_ARGUMENT);
    }
    return Deliver(operation(client->Use(), views), answer);
  });
}

}  // namespace tarsel::capi

#endif
