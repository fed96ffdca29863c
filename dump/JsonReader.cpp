/*
 * Maps each parse error code to a fixed English phrase for use in messages.
 */
#include "JsonReader.h"

// The phrases are string literals: they stay valid for the whole run and the caller must not free
// them. The switch has no default, so a compiler that checks enum switches can point out a code
// added without a phrase.
const char* JsonErrorText(TJsonError error) {
  switch (error) {
    case TJsonError::None:
      return "no error";
    case TJsonError::DocumentEmpty:
      return "the document is empty";
    case TJsonError::RootNotSingular:
      // For example, the text [1] 2 ends here, at the 2.
      return "the document root must not be followed by other values";
    case TJsonError::ValueInvalid:
      return "invalid value";
    case TJsonError::ObjectMissName:
      return "missing a name for object member";
    case TJsonError::ObjectMissColon:
      return "missing a colon after a name of object member";
    case TJsonError::ObjectMissCommaOrCurlyBracket:
      return "missing a comma or '}' after an object member";
    case TJsonError::ArrayMissCommaOrSquareBracket:
      return "missing a comma or ']' after an array element";
    case TJsonError::UnicodeEscapeInvalidHex:
      return "incorrect hex digit after \\u escape in string";
    case TJsonError::UnicodeSurrogateInvalid:
      return "the surrogate pair in string is invalid";
    case TJsonError::EscapeInvalid:
      return "invalid escape character in string";
    case TJsonError::MissQuotationMark:
      return "missing a closing quotation mark in string";
    case TJsonError::NumberTooBig:
      return "number too big to be stored in double";
    case TJsonError::NumberMissFraction:
      return "miss fraction part in number";
    case TJsonError::NumberMissExponent:
      return "miss exponent in number";
    // Given when a handler call returns false; the text itself may be valid JSON.
    case TJsonError::Termination:
      return "terminate parsing due to Handler error";
  }
  // Reached only by a value outside the enumerators.
  return "unknown error";
}
