// CoreError: the one error value of the core. Every fallible operation
// returns Result<T> (std::expected<T, CoreError>); nothing in the core throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zeth/types.h"

namespace zeth {

// An operating-system or stream I/O failure, carried as the cause of Io.
struct IoError {
  enum class Kind : uint8_t { Os, UnexpectedEof, Other };
  Kind kind = Kind::Other;
  int os_code = 0;      // errno, for Kind::Os
  std::string message;  // strerror text, or the stream's own message
  std::string path;     // the file the error is about; empty when not known

  static IoError from_errno(int code);
  static IoError unexpected_eof();  // "failed to fill whole buffer"
  static IoError other(std::string message);

  // The same error about `file`; a path already set is kept (the innermost
  // caller knows best which file failed).
  IoError about(std::string_view file) &&;

  // "No such file or directory (os error 2)", or the message; with the path
  // in front when known ("data/a.vorn: No such file or directory (os error 2)").
  std::string to_string() const;
  std::string debug() const;
  bool operator==(const IoError&) const = default;
};

// An error of the Arrow array layer, carried as the cause of Arrow.
// Made from an arrow::Status by arrow_error() in zeth/arrow_error.h.
struct ArrowError {
  std::string code;     // the status code's name, e.g. "Invalid"
  std::string message;  // the status text

  std::string to_string() const { return message; }
  std::string debug() const;
  bool operator==(const ArrowError&) const = default;
};

enum class ErrorKind : uint8_t {
  InvalidFile = 0,
  UnsupportedWidth = 1,
  BufferOverflow = 2,
  ValueOverflow = 3,
  Arrow = 4,
  Lz4 = 5,
  Io = 6,
  Internal = 7,
  SchemaEvolution = 8,
  FieldMissing = 9,
  // Input the caller can mend, as opposed to a damaged file or a fault of
  // the library: an Arrow type the format cannot store (UnsupportedType), a
  // value or argument it refuses (InvalidInput), data that does not fit a
  // table's schema (SchemaMismatch).
  UnsupportedType = 10,
  InvalidInput = 11,
  SchemaMismatch = 12,
};

class CoreError {
 public:
  static CoreError invalid_file(std::string detail);
  static CoreError unsupported_width(uint8_t width);
  static CoreError buffer_overflow(size_t needed, size_t have);
  static CoreError value_overflow(u128 value, uint8_t width);
  static CoreError arrow(ArrowError cause);
  static CoreError lz4(std::string detail);
  static CoreError io(IoError cause);
  static CoreError internal(std::string detail);
  static CoreError schema_evolution(std::string detail);
  static CoreError field_missing(std::string detail);
  static CoreError unsupported_type(std::string detail);
  static CoreError invalid_input(std::string detail);
  static CoreError schema_mismatch(std::string detail);

  // Io "failed to fill whole buffer": a fixed header or record cut short.
  static CoreError eof() { return io(IoError::unexpected_eof()); }

  ErrorKind kind() const { return kind_; }
  std::string_view kind_name() const;

  // Display text, e.g. "buffer overflow: need 14 bytes, have 9".
  std::string to_string() const;
  // Debug form, e.g. BufferOverflow { needed: 14, have: 9 }.
  std::string debug() const;

  // The text payload of the text variants (InvalidFile, Lz4, Internal,
  // SchemaEvolution, FieldMissing, UnsupportedType, InvalidInput,
  // SchemaMismatch); empty otherwise.
  const std::string& detail() const { return text_; }
  size_t needed() const { return needed_; }
  size_t have() const { return have_; }
  uint8_t width() const { return width_; }
  u128 value() const { return value_; }

  // Arrow and Io carry their error as the cause; other variants have none.
  const ArrowError* arrow_cause() const;
  const IoError* io_cause() const;
  bool has_cause() const { return arrow_cause() != nullptr || io_cause() != nullptr; }

  bool operator==(const CoreError&) const = default;

 private:
  explicit CoreError(ErrorKind k) : kind_(k) {}
  static CoreError with_text(ErrorKind k, std::string detail);

  ErrorKind kind_;
  std::string text_;
  size_t needed_ = 0;
  size_t have_ = 0;
  u128 value_ = 0;
  uint8_t width_ = 0;
  std::variant<std::monostate, ArrowError, IoError> cause_;
};

// `e` as an error about the file `path`, for callers that must say which
// file failed (a reader over many files, an open by path): an Io error gets
// the path (unless it names one already); the text variants get "{path}: "
// in front of their text; the variants without text become InvalidFile
// "{path}: {display text}".
CoreError in_file(const CoreError& e, std::string_view path);

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected(std::move(e)); }

}  // namespace zeth

#define ZETH_CONCAT_INNER(a, b) a##b
#define ZETH_CONCAT(a, b) ZETH_CONCAT_INNER(a, b)

// Returns the error of a Result/Status expression from the enclosing function.
#define ZETH_TRY(expr)                                        \
  do {                                                        \
    auto&& zeth_try_res_ = (expr);                            \
    if (!zeth_try_res_) [[unlikely]]                          \
      return std::unexpected(std::move(zeth_try_res_).error()); \
  } while (0)

#define ZETH_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp) [[unlikely]]                           \
    return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)

// Several statements: keep it inside braces.
#define ZETH_ASSIGN_OR_RETURN(lhs, expr) \
  ZETH_ASSIGN_OR_RETURN_IMPL(ZETH_CONCAT(zeth_res_, __COUNTER__), lhs, expr)

#define ZETH_RETURN_IF(cond, err)                 \
  do {                                            \
    if (cond) [[unlikely]]                        \
      return std::unexpected(err);                \
  } while (0)
