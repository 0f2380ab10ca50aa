// An export's whole call, read from its operation's row: the export names the
// row and passes its arguments on, and the row says what is checked, what
// goes on the wire and how the answer is delivered.
#ifndef TARSEL_API_PERFORM_H
#define TARSEL_API_PERFORM_H

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "TarselServer_c.h"
#include "protocol/operations.h"

namespace tarsel {

// One argument as its caller passes it; the operation's row says where and
// how it travels.
struct Argument {
  // A NUL-terminated text, or a file's path; measured only when the frame is
  // built, after the caller's checks.
  Argument(const char* value) : text(value) {}
  // Exactly these bytes, NULs and all.
  Argument(std::string_view value) : bytes(value), exact(true) {}
  Argument(int value) : integer(value) {}

  const char* text = nullptr;
  std::string_view bytes;
  bool exact = false;
  int integer = 0;
};

// Where an answer goes: the caller's buffer for text and bytes, a path for a
// file; a verification delivers nothing.
struct Destination {
  Destination() = default;
  Destination(char* outputBuffer) : buffer(outputBuffer) {}
  Destination(const char* outputPath) : path(outputPath) {}

  char* buffer = nullptr;
  const char* path = nullptr;
};

// The one check of a call's arguments against its row: as many as the row
// has, every text, data and path present, and a count above 0 where the row
// asks for one.
bool ArgumentsFit(const Operation& operation, std::initializer_list<Argument> arguments);

// Checks the handle, then the arguments, the destination the row's delivery
// needs and errorBuffer, then runs the call and delivers its answer.
int Perform(const Operation& operation, PKIServerHandle handle,
            std::initializer_list<Argument> arguments, Destination destination, char* errorBuffer);

namespace detail {

// Each argument is an int where the row has an integer, a pointer elsewhere.
constexpr bool KindsFit(const Operation& operation, std::initializer_list<bool> integers) {
  for (std::size_t i = 0; i < operation.paramCount; ++i) {
    const ParamShape& shape = operation.params[i];
    if (shape.kind == ParamKind::kEmpty) continue;
    if (integers.begin()[shape.argument] != (shape.kind == ParamKind::kInteger)) return false;
  }
  return true;
}

template <typename Values, std::size_t... kArguments>
int PerformValues(const Operation& operation, PKIServerHandle handle, const Values& values,
                  std::index_sequence<kArguments...>) {
  constexpr std::size_t kErrorBuffer = std::tuple_size<Values>::value - 1;
  Destination destination;
  if constexpr (sizeof...(kArguments) < kErrorBuffer) {
    destination = std::get<sizeof...(kArguments)>(values);
  }
  return Perform(operation, handle, {Argument(std::get<kArguments>(values))...}, destination,
                 std::get<kErrorBuffer>(values));
}

}  // namespace detail

// An export's body: the row's arguments in the export's order, then the
// answer's buffer or path where the row delivers one, then errorBuffer.
template <Opcode kOpcode, typename... Values>
int Perform(PKIServerHandle handle, Values... values) {
  constexpr const Operation& operation = OperationOf(kOpcode);
  constexpr std::size_t kArguments = operation.ArgumentCount();
  constexpr std::size_t kDestinations = operation.delivery == Delivery::kVerify ? 0 : 1;
  static_assert(sizeof...(Values) == kArguments + kDestinations + 1,
                "an export passes its row's arguments, its answer's place and errorBuffer");
  static_assert(detail::KindsFit(operation, {std::is_same_v<Values, int>...}),
                "an export's integers and texts stand where its row has them");
  using Types = std::tuple<Values...>;
  using Place = std::conditional_t<operation.delivery == Delivery::kFile, const char*, char*>;
  static_assert(kDestinations == 0 ||
                    std::is_same_v<std::tuple_element_t<kArguments * kDestinations, Types>, Place>,
                "an export's answer goes to a buffer, or to a path for a file");
  static_assert(std::is_same_v<std::tuple_element_t<sizeof...(Values) - 1, Types>, char*>,
                "an export's last argument is errorBuffer");
  return detail::PerformValues(operation, handle, std::make_tuple(values...),
                               std::make_index_sequence<kArguments>());
}

}  // namespace tarsel

#endif
