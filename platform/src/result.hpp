// Result<T>: a value or one message text. Expected failures travel as values;
// the message is the exact text the caller reports.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kesu::platform {

// The failure side of a Result: one message text.
struct Error {
  std::string message;
};

// The message of a failure to get memory that no limit of the caller names.
inline constexpr char OUT_OF_MEMORY[] = "out of memory";

// Makes a failure that converts to any Result<T>.
inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, Error>, "Result<Error> is meaningless");

 public:
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The message of a failed result.
  const std::string& error() const { return std::get<1>(v_).message; }
  // Hands the failure on to a Result of another type.
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

inline Result<void> ok_result() { return {}; }

}  // namespace kesu::platform

// Returns the failure of `expr` (a Result) from the enclosing function.
#define KESU_RETURN_IF_ERROR(expr)                         \
  do {                                                     \
    auto kesu_result_ = (expr);                            \
    if (!kesu_result_.ok()) return std::move(kesu_result_).take_error(); \
  } while (0)

#define KESU_CONCAT_INNER_(a, b) a##b
#define KESU_CONCAT_(a, b) KESU_CONCAT_INNER_(a, b)

// Declares `lhs` from the value of `expr` (a Result), or returns its failure.
#define KESU_ASSIGN_OR_RETURN(lhs, expr) \
  KESU_ASSIGN_OR_RETURN_IMPL_(KESU_CONCAT_(kesu_result_, __LINE__), lhs, expr)
#define KESU_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
