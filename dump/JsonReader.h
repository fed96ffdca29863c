#pragma once

// A streaming JSON reader made for dumps: it reads the text in chunks as they come and
// calls a handler for each value, in the order and with the errors and offsets of
// RapidJSON's iterative reader without encoding checks (the reader the dumps were first
// read with, whose messages users have seen), at a fraction of its cost: a name seldom
// holds an escape and seldom crosses a chunk, so it is handed over where it lies.
//
// Source: `bool Next(const char*& begin, const char*& end)` gives the next chunk, not
// empty, with a NUL at *end; false once the input has ended. A chunk stays valid until
// Next is called again.
//
// Handler: Null(), Bool(b), Int64(i) for a negative integer (and -0), Uint64(u), Double(d)
// for any other number, String(s, n, copy), Key(s, n, copy), StartObject(), EndObject(n),
// StartArray(), EndArray(n); each returns false to end the read (Termination). Strings
// hold the bytes as written, escapes decoded (\u0000 too), not checked for UTF-8. A NUL
// byte in the text reads as the end of the input, as it does for RapidJSON.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

enum class TJsonError : std::uint8_t {
  None,
  DocumentEmpty,
  RootNotSingular,
  ValueInvalid,
  ObjectMissName,
  ObjectMissColon,
  ObjectMissCommaOrCurlyBracket,
  ArrayMissCommaOrSquareBracket,
  UnicodeEscapeInvalidHex,
  UnicodeSurrogateInvalid,
  EscapeInvalid,
  MissQuotationMark,
  NumberTooBig,
  NumberMissFraction,
  NumberMissExponent,
  Termination,
};

// The error in a few words, lower case, as the dump reader names it after "not JSON: ".
const char* JsonErrorText(TJsonError error);

template <class Source, class Handler>
class TJsonReader {
 public:
  TJsonReader(Source& source, Handler& handler) : FSource(source), FHandler(handler) {
    FText.reserve(256);
  }
  TJsonReader(const TJsonReader&) = delete;
  TJsonReader& operator=(const TJsonReader&) = delete;

  // Reads one document; true when it was read whole and nothing but blanks follows it.
  bool Parse();
  TJsonError Error() const { return FError; }
  // The offset of the error.
  std::uint64_t ErrorOffset() const { return FErrorOffset; }

  // Where the read stopped: the byte there (NUL at the end), its offset, and whether the
  // whole input has been taken.
  char Peek() const { return *FAt; }
  std::uint64_t Tell() const { return FBefore + static_cast<std::uint64_t>(FAt - FStart); }
  bool AtEnd() const { return FDone && FAt == FEnd; }

 private:
  // The states of RapidJSON's iterative reader, whose errors depend on them.
  enum TState : std::uint8_t {
    Start,
    Finish,
    ObjectInitial,
    MemberKey,
    KeyValueDelimiter,
    MemberValue,
    MemberDelimiter,
    ArrayInitial,
    Element,
    ElementDelimiter,
  };
  struct TLevel {
    TState after;         // the state once the container ends
    std::uint32_t count;  // its members or elements before the current one
  };

  // FAt < FEnd, or FAt == FEnd at the end of the input: Take moves on to the next chunk
  // as it takes a chunk's last byte. Only a byte that is not NUL is ever taken, and so
  // never the end.
  [[gnu::always_inline]] void Take() {
    if (++FAt == FEnd) Fill();
  }
  [[gnu::always_inline]] bool Consume(char c) {
    if (*FAt != c) return false;
    Take();
    return true;
  }
  [[gnu::noinline]] void Fill() {
    FBefore += static_cast<std::uint64_t>(FEnd - FStart);
    if (FDone) return;
    const char* begin;
    const char* end;
    if (!FSource.Next(begin, end)) {
      FDone = true;
      FStart = FAt = FEnd = FNone;
      return;
    }
    FStart = FAt = begin;
    FEnd = end;
  }
  // Most tokens are followed by none, and the others, in a dump, by one line break before
  // the next token: that much is inline. (A byte after FAt that is not a blank nor a NUL
  // lies before the chunk's end.)
  [[gnu::always_inline]] void SkipBlanks() {
    if (static_cast<unsigned char>(*FAt) > ' ') return;
    if (*FAt == '\n' && static_cast<unsigned char>(FAt[1]) > ' ') {
      ++FAt;
      return;
    }
    SkipSomeBlanks();
  }
  [[gnu::noinline]] void SkipSomeBlanks() {
    for (;;) {
      const char c = *FAt;
      if (static_cast<unsigned char>(c) > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t'))
        return;
      Take();
    }
  }
  bool Fail(TJsonError error, std::uint64_t offset) {
    FError = error;
    FErrorOffset = offset;
    return false;
  }
  // The error of a byte that `state` does not expect (or of the input's end).
  bool Unexpected(TState state);
  [[gnu::always_inline]] inline bool Open(TState state, bool array);
  [[gnu::always_inline]] inline bool Close(TState state, bool array);
  [[gnu::always_inline]] inline bool Value();
  [[gnu::always_inline]] inline bool String(bool key);
  [[gnu::noinline]] bool SlowString(bool key, const char* from);
  bool Escape();
  bool Hex4(std::uint64_t escapeOffset, unsigned& value);
  void Encode(unsigned codepoint);
  bool Literal(const char* rest);
  [[gnu::noinline]] void GrowLevels() {
    const std::size_t room = FRoom == 0 ? 64 : 2 * FRoom;
    std::unique_ptr<TLevel[]> levels(new TLevel[room]);
    std::copy_n(FLevels.get(), FDepth, levels.get());
    FLevels = std::move(levels);
    FRoom = room;
  }
  [[gnu::always_inline]] inline bool Number();
  [[gnu::noinline]] bool AnyNumber();

  Source& FSource;
  Handler& FHandler;
  char FNone[1] = {'\0'};  // what is read before and after the chunks
  const char* FStart = FNone;
  const char* FAt = FNone;
  const char* FEnd = FNone;
  std::uint64_t FBefore = 0;  // bytes before FStart
  bool FDone = false;
  TState FState = Start;
  // The containers open, innermost last: pushed and popped for every entry, so kept in
  // place, growing out of line.
  std::unique_ptr<TLevel[]> FLevels;
  std::size_t FDepth = 0;
  std::size_t FRoom = 0;
  std::string FText;  // a string that needs decoding or crosses chunks
  TJsonError FError = TJsonError::None;
  std::uint64_t FErrorOffset = 0;
};

// Bytes that end the plain run of a string: its quote, an escape, a control byte (the
// NUL after a chunk among them).
inline bool JsonStringStop(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// The first byte from `at` that ends a plain run; `end` is the chunk's. Sixteen bytes at
// a time with SSE2 while the chunk holds them, then eight: a byte is found in a word as
// its zero is, and the lowest byte found is exact (little-endian: the first in the text).
[[gnu::always_inline]] inline const char* JsonPlainRunEnd(const char* at, const char* end) {
#ifdef __SSE2__
  const __m128i quote16 = _mm_set1_epi8('"');
  const __m128i backslash16 = _mm_set1_epi8('\\');
  const __m128i control16 = _mm_set1_epi8(0x1F);
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // A byte below 0x20 is its own minimum with 0x1F.
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote16), _mm_cmpeq_epi8(bytes, backslash16)),
        _mm_cmpeq_epi8(_mm_min_epu8(bytes, control16), bytes));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (found != 0) return at + std::countr_zero(found);
    at += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  while (std::endian::native == std::endian::little && end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t found = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                 ((word - kOnes * 0x20) & ~word)) &
                                kHighs;
    if (found != 0) return at + (std::countr_zero(found) >> 3);
    at += 8;
  }
  while (!JsonStringStop(*at)) ++at;
  return at;
}

// Each label is a state of RapidJSON's reader, reached with the blanks after the last
// token skipped; a NUL there (the end of the input, or one in the text) is a byte that no
// state expects.
template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Parse() {
  TState state;  // of a value that may be a container
  Fill();
  SkipBlanks();
  switch (*FAt) {
    case '\0':
    case ']':
    case '}':
    case ',':
    case ':':
      return Unexpected(Start);
    case '[':
      if (!Open(Start, true)) return false;
      goto arrayInitial;
    case '{':
      if (!Open(Start, false)) return false;
      goto objectInitial;
    default:
      if (!Value()) return false;
      goto finish;
  }

objectInitial:
  SkipBlanks();
  if (*FAt == '}') {
    if (!Close(ObjectInitial, false)) return false;
    goto closed;
  }
  if (*FAt != '"') return Unexpected(ObjectInitial);
memberKey:
  // An entry's members are mostly a plain key and a plain string or a small integer, with
  // no blanks, in this chunk: read from a pointer of its own with the calls, offsets and
  // errors of the steps below, which take over at the first member that is not.
  for (const char* at = FAt;;) {
    const char* const key = at + 1;
    const char* const keyEnd = JsonPlainRunEnd(key, FEnd);
    // Each byte looked at is one after a byte that is not the NUL at the chunk's end.
    if (*keyEnd != '"' || keyEnd[1] != ':') break;
    const char* const value = keyEnd + 2;
    const char* next = value + 1;
    const char* textEnd = nullptr;
    std::uint64_t whole = 0;
    if (*value == '"') {
      textEnd = JsonPlainRunEnd(next, FEnd);
      if (*textEnd != '"') break;
      next = textEnd + 1;
    } else if (*value >= '0' && *value <= '9') {
      // As Number: at most 18 digits, which cannot overflow.
      whole = static_cast<std::uint64_t>(*value - '0');
      if (whole != 0) {
        for (const char* const most = value + 18; next < most && *next >= '0' && *next <= '9';
             ++next)
          whole = whole * 10 + static_cast<std::uint64_t>(*next - '0');
      }
      if ((*next >= '0' && *next <= '9') || *next == '.' || *next == 'e' || *next == 'E') break;
    } else {
      break;
    }
    if (next == FEnd) break;
    FAt = keyEnd;
    if (!FHandler.Key(key, static_cast<std::size_t>(keyEnd - key), false)) [[unlikely]] {
      const std::uint64_t after = Tell() + 1;
      Take();
      return Fail(TJsonError::Termination, after);
    }
    if (textEnd) {
      FAt = textEnd;
      if (!FHandler.String(value + 1, static_cast<std::size_t>(textEnd - value - 1), false))
          [[unlikely]] {
        const std::uint64_t after = Tell() + 1;
        Take();
        return Fail(TJsonError::Termination, after);
      }
    } else {
      FAt = next;
      if (!FHandler.Uint64(whole)) [[unlikely]]
        return Fail(TJsonError::Termination, FBefore + static_cast<std::uint64_t>(value - FStart));
    }
    FAt = next;
    if (*next != ',' || next[1] != '"') goto memberValue;
    ++FLevels[FDepth - 1].count;
    at = next + 1;
    FAt = at;
  }
  if (!String(true)) return false;
  SkipBlanks();
  if (*FAt != ':') return Unexpected(MemberKey);
  Take();
  SkipBlanks();
  state = KeyValueDelimiter;
  goto value;

arrayInitial:
  SkipBlanks();
  if (*FAt == ']') {
    if (!Close(ArrayInitial, true)) return false;
    goto closed;
  }
  state = ArrayInitial;
value:
  switch (*FAt) {
    case '\0':
    case ']':
    case '}':
    case ',':
    case ':':
      // A trailing comma lands here too.
      return Unexpected(state);
    case '[':
      if (!Open(state, true)) return false;
      goto arrayInitial;
    case '{':
      if (!Open(state, false)) return false;
      goto objectInitial;
    default:
      if (!Value()) return false;
      if (state == KeyValueDelimiter) goto memberValue;
      goto element;
  }

memberValue:
  SkipBlanks();
  if (*FAt == ',') {
    Take();
    ++FLevels[FDepth - 1].count;
    SkipBlanks();
    if (*FAt == '"') goto memberKey;
    return Unexpected(MemberDelimiter);
  }
  if (*FAt != '}') return Unexpected(MemberValue);
  if (!Close(MemberValue, false)) return false;
  goto closed;

element:
  SkipBlanks();
  if (*FAt == ',') {
    Take();
    ++FLevels[FDepth - 1].count;
    SkipBlanks();
    state = ElementDelimiter;
    goto value;
  }
  if (*FAt != ']') return Unexpected(Element);
  if (!Close(Element, true)) return false;

closed:
  // Close left the state of the value the container was.
  if (FState == MemberValue) goto memberValue;
  if (FState == Element) goto element;

finish:
  SkipBlanks();
  if (*FAt != '\0') return Unexpected(Finish);
  return true;
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Unexpected(TState state) {
  TJsonError error = TJsonError::ArrayMissCommaOrSquareBracket;
  switch (state) {
    case Start:
      error = TJsonError::DocumentEmpty;
      break;
    case Finish:
      error = TJsonError::RootNotSingular;
      break;
    case ObjectInitial:
    case MemberDelimiter:
      error = TJsonError::ObjectMissName;
      break;
    case MemberKey:
      error = TJsonError::ObjectMissColon;
      break;
    case MemberValue:
      error = TJsonError::ObjectMissCommaOrCurlyBracket;
      break;
    case KeyValueDelimiter:
    case ArrayInitial:
    case ElementDelimiter:
      error = TJsonError::ValueInvalid;
      break;
    case Element:
      break;
  }
  return Fail(error, Tell());
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Open(TState state, bool array) {
  const TState after = state == KeyValueDelimiter ? MemberValue : state == Start ? Start : Element;
  if (FDepth == FRoom) GrowLevels();
  FLevels[FDepth++] = {after, 0};
  if (!(array ? FHandler.StartArray() : FHandler.StartObject()))
    return Fail(TJsonError::Termination, Tell());
  Take();
  return true;
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Close(TState state, bool array) {
  const TLevel level = FLevels[--FDepth];
  const std::uint32_t count = level.count + (state == MemberValue || state == Element ? 1 : 0);
  if (!(array ? FHandler.EndArray(count) : FHandler.EndObject(count)))
    return Fail(TJsonError::Termination, Tell());
  Take();
  FState = level.after == Start ? Finish : level.after;
  return true;
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Value() {
  switch (*FAt) {
    case '"':
      return String(false);
    case 'n':
      return Literal("ull");
    case 't':
      return Literal("rue");
    case 'f':
      return Literal("alse");
    default:
      return Number();
  }
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Literal(const char* rest) {
  const char first = *FAt;
  Take();
  for (; *rest; ++rest)
    if (!Consume(*rest)) return Fail(TJsonError::ValueInvalid, Tell());
  const bool go = first == 'n' ? FHandler.Null() : FHandler.Bool(first == 't');
  return go || Fail(TJsonError::Termination, Tell());
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::String(bool key) {
  Take();  // the opening quote
  const char* const from = FAt;
  const char* const at = JsonPlainRunEnd(from, FEnd);
  if (*at != '"') return SlowString(key, from);
  // Whole in this chunk, without escapes: handed over where it lies, before the quote is
  // taken (which may give the chunk back).
  const auto length = static_cast<std::size_t>(at - from);
  FAt = at;
  const bool go = key ? FHandler.Key(from, length, false) : FHandler.String(from, length, false);
  if (go) [[likely]] {
    Take();
    return true;
  }
  const std::uint64_t after = Tell() + 1;
  Take();
  return Fail(TJsonError::Termination, after);
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::SlowString(bool key, const char* from) {
  FText.clear();
  const char* at = from;
  for (;;) {
    at = JsonPlainRunEnd(at, FEnd);
    FText.append(from, static_cast<std::size_t>(at - from));
    FAt = at;
    const char c = *at;
    if (c == '"') {
      Take();
      break;
    }
    if (c == '\\') {
      if (!Escape()) return false;
    } else if (c == '\0' && at == FEnd && !FDone) {
      Fill();
    } else if (c == '\0') {
      return Fail(TJsonError::MissQuotationMark, Tell());
    } else {
      return Fail(TJsonError::EscapeInvalid, Tell());
    }
    from = at = FAt;
  }
  const bool go = key ? FHandler.Key(FText.data(), FText.size(), true)
                      : FHandler.String(FText.data(), FText.size(), true);
  return go || Fail(TJsonError::Termination, Tell());
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Escape() {
  const std::uint64_t escapeOffset = Tell();
  Take();
  const char e = *FAt;
  char plain = 0;
  switch (e) {
    case '"':
    case '\\':
    case '/':
      plain = e;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      Take();
      unsigned codepoint;
      if (!Hex4(escapeOffset, codepoint)) return false;
      if (codepoint >= 0xD800 && codepoint <= 0xDBFF) {
        // What matches of "\u" is taken before the pair is found wanting.
        if (!Consume('\\') || !Consume('u'))
          return Fail(TJsonError::UnicodeSurrogateInvalid, escapeOffset);
        unsigned low;
        if (!Hex4(escapeOffset, low)) return false;
        if (low < 0xDC00 || low > 0xDFFF)
          return Fail(TJsonError::UnicodeSurrogateInvalid, escapeOffset);
        codepoint = (((codepoint - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
      }
      Encode(codepoint);
      return true;
    }
    default:
      return Fail(TJsonError::EscapeInvalid, escapeOffset);
  }
  Take();
  FText.push_back(plain);
  return true;
}

template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Hex4(std::uint64_t escapeOffset, unsigned& value) {
  value = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = *FAt;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return Fail(TJsonError::UnicodeEscapeInvalidHex, escapeOffset);
    }
    value = value * 16 + digit;
    Take();
  }
  return true;
}

template <class Source, class Handler>
void TJsonReader<Source, Handler>::Encode(unsigned codepoint) {
  // UTF-8, a lone low surrogate included, as RapidJSON writes it.
  if (codepoint <= 0x7F) {
    FText.push_back(static_cast<char>(codepoint));
  } else if (codepoint <= 0x7FF) {
    FText.push_back(static_cast<char>(0xC0 | (codepoint >> 6)));
    FText.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
  } else if (codepoint <= 0xFFFF) {
    FText.push_back(static_cast<char>(0xE0 | (codepoint >> 12)));
    FText.push_back(static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F)));
    FText.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
  } else {
    FText.push_back(static_cast<char>(0xF0 | (codepoint >> 18)));
    FText.push_back(static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F)));
    FText.push_back(static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F)));
    FText.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
  }
}

// The common case inline: an integer of at most 18 digits that ends in this chunk (the
// NUL after it is not a digit), which cannot overflow. The rest out of line.
template <class Source, class Handler>
bool TJsonReader<Source, Handler>::Number() {
  if (*FAt >= '0' && *FAt <= '9') {
    const char* at = FAt;
    std::uint64_t whole = static_cast<std::uint64_t>(*at++ - '0');
    if (whole != 0) {
      for (const char* const most = FAt + 18; at < most && *at >= '0' && *at <= '9'; ++at)
        whole = whole * 10 + static_cast<std::uint64_t>(*at - '0');
    }
    const char next = *at;
    if (at != FEnd && !(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') {
      const char* const first = FAt;
      FAt = at;
      if (FHandler.Uint64(whole)) [[likely]]
        return true;
      return Fail(TJsonError::Termination, FBefore + static_cast<std::uint64_t>(first - FStart));
    }
  }
  return AnyNumber();
}

// The grammar and limits of RapidJSON's numbers: an integer beyond 64 bits (or beyond -2^63)
// is a double; one beyond a double's range, or an exponent too large for it, is refused
// at the number's start. A double's value is close, not exact: the dump's fields are
// integers, and a fraction is only told apart.
template <class Source, class Handler>
bool TJsonReader<Source, Handler>::AnyNumber() {
  const std::uint64_t start = Tell();
  const auto digit = [this] { return *FAt >= '0' && *FAt <= '9'; };
  const auto take = [this] {
    const int d = *FAt - '0';
    Take();
    return d;
  };
  const bool minus = Consume('-');
  std::uint64_t whole = 0;
  double d = 0;
  bool useDouble = false;
  int significant = 0;  // digits of the significand after its first
  if (*FAt == '0') {
    Take();
  } else if (*FAt >= '1' && *FAt <= '9') {
    whole = static_cast<std::uint64_t>(take());
    // The largest magnitude over 10 and its last digit: 2^63 for a negative, 2^64 - 1.
    const std::uint64_t tenth = minus ? 922337203685477580u : 1844674407370955161u;
    const char last = minus ? '8' : '5';
    while (digit()) {
      if (whole >= tenth && (whole != tenth || *FAt > last)) {
        d = static_cast<double>(whole);
        useDouble = true;
        break;
      }
      whole = whole * 10 + static_cast<std::uint64_t>(take());
      ++significant;
    }
    if (useDouble) {
      while (digit()) {
        if (d >= 1.7976931348623157e307) return Fail(TJsonError::NumberTooBig, start);
        d = d * 10 + take();
      }
    }
  } else {
    return Fail(TJsonError::ValueInvalid, Tell());
  }
  int expFrac = 0;
  if (Consume('.')) {
    if (!digit()) return Fail(TJsonError::NumberMissFraction, Tell());
    if (!useDouble) {
      while (digit()) {
        if (whole > 0x1FFFFFFFFFFFFFu) break;
        whole = whole * 10 + static_cast<std::uint64_t>(take());
        --expFrac;
        if (whole != 0) ++significant;
      }
      d = static_cast<double>(whole);
      useDouble = true;
    }
    while (digit()) {
      if (significant < 17) {
        d = d * 10.0 + take();
        --expFrac;
        if (d > 0.0) ++significant;
      } else {
        Take();
      }
    }
  }
  int exp = 0;
  if (Consume('e') || Consume('E')) {
    if (!useDouble) {
      d = static_cast<double>(whole);
      useDouble = true;
    }
    bool expMinus = false;
    if (!Consume('+')) expMinus = Consume('-');
    if (!digit()) return Fail(TJsonError::NumberMissExponent, Tell());
    exp = take();
    if (expMinus) {
      while (digit()) {
        exp = exp * 10 + take();
        if (exp >= 214748364)
          while (digit()) Take();
      }
      exp = -exp;
    } else {
      const int maxExp = 308 - expFrac;
      while (digit()) {
        exp = exp * 10 + take();
        if (exp > maxExp) return Fail(TJsonError::NumberTooBig, start);
      }
    }
  }
  bool go;
  if (useDouble) {
    const double value = d * std::pow(10.0, exp + expFrac);
    go = FHandler.Double(minus ? -value : value);
  } else if (minus) {
    go = FHandler.Int64(static_cast<std::int64_t>(~whole + 1));
  } else {
    go = FHandler.Uint64(whole);
  }
  return go || Fail(TJsonError::Termination, start);
}
