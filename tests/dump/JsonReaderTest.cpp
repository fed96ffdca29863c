// The dump's JSON reader against the reader it replaces (RapidJSON's), on texts cut into
// chunks everywhere: the same values, errors, offsets and stopping points.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "JsonDifferential.h"

namespace {

using json_differential::FindDifference;
using json_differential::TDifference;
using json_differential::TOutcome;

std::string Shown(const TOutcome& outcome) {
  std::string text;
  for (const std::string& note : outcome.notes) text += "  " + note + "\n";
  text += "  error '" + outcome.error + "' at " + std::to_string(outcome.errorOffset);
  text += ", left at " + std::to_string(outcome.stoppedAt) + (outcome.atEnd ? " (end)" : "");
  text += ", next byte " + std::to_string(static_cast<unsigned char>(outcome.next));
  return text;
}

void ExpectSame(const std::string& text, const std::vector<std::size_t>& cuts) {
  TDifference difference;
  if (!FindDifference(text, cuts, 64, difference)) return;
  std::string where;
  for (std::size_t cut : cuts) where += " " + std::to_string(cut);
  ADD_FAILURE() << "cut at" << where << ", stop at value " << difference.stopAt << "\nRapidJSON:\n"
                << Shown(difference.theirs) << "\nours:\n"
                << Shown(difference.ours);
}

// Whole; in two at every byte; one byte a chunk.
void ExpectSameCutAnywhere(const std::string& text) {
  SCOPED_TRACE(text);
  ExpectSame(text, {});
  for (std::size_t cut = 1; cut < text.size(); ++cut) ExpectSame(text, {cut});
  std::vector<std::size_t> bytes(text.size());
  std::iota(bytes.begin(), bytes.end(), 1);
  ExpectSame(text, bytes);
}

TEST(JsonReader, ReadsAsRapidJsonDoes) {
  const std::string cases[] = {
      // Dumps as ncdu, gdu and our export write them.
      "[1,2,{\"progname\":\"ncdu\",\"progver\":\"2.3\",\"timestamp\":1700000000},\n"
      "[{\"name\":\"/r\",\"asize\":4096,\"dsize\":4096,\"dev\":2049,\"ino\":2},\n"
      "{\"name\":\"f\",\"asize\":3,\"dsize\":4096,\"ino\":12,\"nlink\":2,\"hlnkc\":true},\n"
      "[{\"name\":\"d\"},{\"name\":\"x\",\"excluded\":\"pattern\"}]]]",
      " \t\r\n[ 1 , 2 , { } , [ { \"name\" : \"/r\" } ] ] \n ",
      // Scalars of every kind, as the root and inside.
      "null",
      "true",
      "false",
      "\"s\"",
      "0",
      "-0",
      "7",
      "[null,true,false,\"\",{},[]]",
      // Numbers at and beyond the limits of 32 and 64 bits and of a double.
      "[4294967295,4294967296,-2147483648,-2147483649]",
      "[99999999999999999,999999999999999999,9999999999999999999,123456789012345678]",
      "[0,00,012,0e1,0E1,0.5,7e2,7E2,7.,9999999999999999999.5,999999999999999999e1]",
      "[18446744073709551615,18446744073709551616,184467440737095516150]",
      "[9223372036854775807,-9223372036854775808,-9223372036854775809]",
      "[1.5,-0.0,1e3,1E+3,1e-3,0.0000000000000000000000001,123456789012345678901234567890.5]",
      "[1e308,1e309,0.1e309,10e307,1e-99999999999,1.7976931348623157e308]",
      "[17976931348623157" + std::string(292, '0') + "]",
      "[17976931348623157" + std::string(293, '0') + "]",
      "[0." + std::string(400, '0') + "1e400]",
      "[0." + std::string(400, '0') + "1e410]",
      // Numbers that are not.
      "[01]",
      "[-]",
      "[-a]",
      "[1.]",
      "[1.e5]",
      "[1e]",
      "[1e+]",
      "[.5]",
      "[+1]",
      "[1x]",
      "[NaN]",
      "[Infinity]",
      "[--1]",
      // Literals cut short or misspelt.
      "[nul]",
      "[tru]",
      "[fals]",
      "[nulx]",
      "n",
      "t",
      "f",
      // Escapes of every kind, and the surrogate pairs.
      "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
      "[\"\\u0000\\u0041\\u00e9\\u20AC\\uD83D\\uDE00\\uDC00\\uFFFF\"]",
      "[\"\\uD83D\"]",
      "[\"\\uD83D\\n\"]",
      "[\"\\uD83D\\uD83D\"]",
      "[\"\\uD83Dx\"]",
      "[\"\\u12G4\"]",
      "[\"\\u12\"]",
      "[\"\\x\"]",
      "[\"\\",
      "[\"\\u",
      "[\"\\uD83D\\",
      // Bytes as they are: not UTF-8, control bytes, a NUL.
      "[\"\xff\xfe\xc3\x28\x80\"]",
      "[\"a\tb\"]",
      "[\"a\x01\"]",
      "[\"a\x7f\"]",
      std::string("[\"a\0b\"]", 7),
      std::string("[1,\0]", 5),
      std::string("[1]\0 ", 5),
      std::string("\0", 1),
      // Structure that is wrong.
      "",
      " ",
      "[",
      "[1",
      "[1,",
      "[1,]",
      "[,1]",
      "[1 2]",
      "[1:2]",
      "[}",
      "{",
      "{\"a\"",
      "{\"a\":",
      "{\"a\":1",
      "{\"a\":1,",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "{\"a\":1 \"b\":2}",
      "{,}",
      "{\"a\":]",
      "]",
      "}",
      ",",
      ":",
      "[] []",
      "[] x",
      "{}}",
      "[]]",
      "[\"unterminated",
      "{\"a\":{\"b\":[{\"c\":[[]]}]}}",
      "[[[[[[[[[[]]]]]]]]]]",
      "[{]",
      "[{}",
      "{[]}",
      "{\"a\":[}",
      "[\"a\":1]",
      "{\"a\":1]",
      "[1}",
  };
  for (const std::string& text : cases) ExpectSameCutAnywhere(text);
}

TEST(JsonReader, AStringEndsAtTheFirstByteThatEndsItWhereverItIs) {
  // Plain bytes next to those that end a run (and with their high bit set), read a word
  // at a time: the first stop at each place in a word, and one after it.
  const std::string plain = "\x21\x23\x5b\x5d\x20\x7f\x80\xff\xa2\xdc\xe0\x9f\xa0";
  const std::string stops[] = {"\"", "\\n", "\x1f", "\x01", std::string(1, '\0')};
  for (std::size_t at = 0; at < 20; ++at) {
    std::string before;
    for (std::size_t k = 0; k < at; ++k) before += plain[k % plain.size()];
    for (const std::string& stop : stops) {
      for (const std::string after : {"\"]", "ab\\\"cdefghij\"]"}) {
        const std::string text = "[\"" + before + stop + after;
        SCOPED_TRACE(text);
        ExpectSame(text, {});
        ExpectSame(text, {2 + at});
        ExpectSame(text, {3 + at});
      }
    }
  }
}

TEST(JsonReader, LongStringsCrossChunksAsThemselves) {
  const std::string plain(70000, 'x');
  std::string escaped;
  for (int k = 0; k < 3000; ++k) escaped += "ab\\u00e9\\\"";
  for (const std::string& text :
       {"[\"" + plain + "\"]", "[\"" + escaped + "\"]", "{\"" + escaped + "\":1}"}) {
    ExpectSame(text, {});
    ExpectSame(text, {5, 4096, 4097, 65536, 65537, 65538});
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < text.size(); cut += 7) every.push_back(cut);
    ExpectSame(text, every);
  }
}

}  // namespace
