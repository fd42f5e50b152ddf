// The exceptions of the generic interface (Kiv/generic/GenericIf.h) and the functions that raise
// them.
//
// Each is a framework exception (Kiv/core/Exception.h) whose message is the short text the
// interface was given: the attribute, parameter or type name the request failed on.
// `describeGenericIfException` puts that text into a sentence for a person (the command-line tool
// prints it as its one line of error).
// The throw functions never return.
//
// Threads: exceptions are plain values.
#pragma once

#include "Kiv/core/Exception.h"

namespace Kiv {

// Exception ids of the generic interface.
enum GenericIfExceptionId : U32 {
  kConstExceptionId = 60,
  kBadIndexAttrExceptionId = 61,
  kOpNotSupportedExceptionId = 62,
  kTypeExceptionId = 63,
  kUnknownArgExceptionId = 64,
  kUnknownAttrExceptionId = 65,
};

// What the generic-interface exceptions share: the id and the copy with another message.
template <U32 Id>
class GenericIfExceptionOf : public Exception {
 public:
  using Exception::Exception;
  U32 exceptionId() const noexcept override { return Id; }
  [[noreturn]] void rethrowWithMessage(String8 message) const override {
    throw GenericIfExceptionOf(std::move(message));
  }
};

// A modifying request (code 128 or more) on a const interface.
using ConstException = GenericIfExceptionOf<kConstExceptionId>;
// An index given for an attribute that takes none (a scalar); the message names the attribute.
using BadIndexAttrException = GenericIfExceptionOf<kBadIndexAttrExceptionId>;
// A value of the wrong type, or a missing one; the message names what was expected (a parameter,
// an attribute, a type's short name).
using TypeException = GenericIfExceptionOf<kTypeExceptionId>;
// An argument after the last parameter; the message names the procedure.
using UnknownArgException = GenericIfExceptionOf<kUnknownArgExceptionId>;
// An attribute id the interface does not serve; the message names it (its name, or its number
// when it has none).
using UnknownAttrException = GenericIfExceptionOf<kUnknownAttrExceptionId>;

// An operation code the attribute does not carry out. The message is the attribute's (or
// procedure's) name; the code and the iterator flag (true when the request came through an
// attribute iterator; the entity interfaces always pass false) ride along.
class OpNotSupportedException : public Exception {
 public:
  OpNotSupportedException(String8 attribute, S64 code, bool viaIterator)
      : Exception(std::move(attribute)), code_(code), viaIterator_(viaIterator) {}
  U32 exceptionId() const noexcept override { return kOpNotSupportedExceptionId; }
  [[noreturn]] void rethrowWithMessage(String8 message) const override {
    throw OpNotSupportedException(std::move(message), code_, viaIterator_);
  }
  S64 code() const noexcept { return code_; }
  bool viaIterator() const noexcept { return viaIterator_; }

 private:
  S64 code_;
  bool viaIterator_;
};

// The message of each: "attempting to modify a const instance" for the const exception, the name
// the request failed on for the others.
[[noreturn]] void throwConstException(String8 const& text);
[[noreturn]] void throwBadIndexAttrException(String8 const& attribute);
[[noreturn]] void throwOpNotSupportedException(String8 const& attribute, S64 code,
                                               bool viaIterator);
[[noreturn]] void throwTypeException(String8 const& expected);
[[noreturn]] void throwUnknownArgException(String8 const& procedure);
[[noreturn]] void throwUnknownAttrException(String8 const& attribute);

// A sentence for a person about a generic-interface exception ("no attribute 'x'", "operation 1
// not supported by handleInitialized"); an empty text when `e` is none of them.
String8 describeGenericIfException(Exception const& e);

}  // namespace Kiv
