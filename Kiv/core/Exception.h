// The framework's exceptions and the functions that raise them.
//
// Every framework exception derives from `Kiv::Exception` (itself a `std::exception`) and carries
// a message. The throw functions never return. `rethrowFromDeserializeAttr` raises an exception of
// the same class again with the name of the attribute that was being read put in front of the
// message, so a reader of a composite text learns which attribute failed.
//
// `Kiv::Expect` marks, for the current thread and the life of the scope, an exception id as
// expected; the notification pass opens `Expect(0)` around each reactor call.
//
// Threads: exceptions are plain values; the Expect stack is per thread.
#pragma once

#include <exception>

#include "Kiv/core/String8.h"

namespace Kiv {

// Framework exception ids.
enum ExceptionId : U32 {
  kInternalExceptionId = 1,
  kRangeExceptionId = 12,
  kNameInUseExceptionId = 16,
};

class Exception : public std::exception {
 public:
  explicit Exception(String8 message) : message_(std::move(message)) {}
  char const* what() const noexcept override { return message_.charPtr(); }
  String8 const& message() const noexcept { return message_; }
  virtual U32 exceptionId() const noexcept = 0;
  // Throws a copy of this exception, of the same class, with another message.
  [[noreturn]] virtual void rethrowWithMessage(String8 message) const = 0;

 private:
  String8 message_;
};

// Declares a framework exception class with its id; the attribute log declares its own with it.
#define KIV_DECLARE_EXCEPTION(Class, id)                                   \
  class Class : public Exception {                                         \
   public:                                                                 \
    using Exception::Exception;                                            \
    U32 exceptionId() const noexcept override { return id; }               \
    [[noreturn]] void rethrowWithMessage(String8 message) const override { \
      throw Class(std::move(message));                                     \
    }                                                                      \
  };

KIV_DECLARE_EXCEPTION(InternalException, kInternalExceptionId)
KIV_DECLARE_EXCEPTION(RangeException, kRangeExceptionId)
KIV_DECLARE_EXCEPTION(NameInUseException, kNameInUseExceptionId)

[[noreturn]] void throwInternalException(String8 const& text);
[[noreturn]] void throwRangeException(String8 const& text);
[[noreturn]] void throwNameInUseException(String8 const& text);
// Raises `e` again, of the same class, with the message "<attributeName>: <message of e>".
[[noreturn]] void rethrowFromDeserializeAttr(Exception const& e, String8 const& attributeName);

// An exception-expectation scope: while it lives, `Expect::isExpected(id)` is true on this thread.
// Opened around every reactor call, so it is inline and its thread-local link uses the
// initial-exec model (no call into the dynamic linker).
class Expect {
 public:
  explicit Expect(U32 id) noexcept : id_(id), outer_(innermost_) { innermost_ = this; }
  ~Expect() { innermost_ = outer_; }
  Expect(Expect const&) = delete;
  Expect& operator=(Expect const&) = delete;
  static bool isExpected(U32 id) noexcept;
  // The number of scopes open on this thread.
  static std::size_t depth() noexcept;

  // A single reactor call opens its `Expect(0)` scope as a count rather than as a linked scope
  // object (Kiv/core/Entity.h): between the two calls the thread has one more scope for 0.
  static void kivHandlerCallBegin() noexcept { ++handlerCalls_; }
  static void kivHandlerCallEnd() noexcept { --handlerCalls_; }
  // The reactor calls under way on this thread.
  static U32 kivHandlerCalls() noexcept { return handlerCalls_; }

 private:
  static inline thread_local Expect* innermost_ __attribute__((tls_model("initial-exec"))) =
      nullptr;
  static inline thread_local U32 handlerCalls_ __attribute__((tls_model("initial-exec"))) = 0;
  U32 id_;
  Expect* outer_;
};

}  // namespace Kiv
