#pragma once

// The dump's JSON reader against RapidJSON's iterative reader, the one dumps were read
// with before: on the same text cut into the same chunks, both must give the same values,
// the same error at the same offset, and stop at the same byte; a handler that ends the
// read at its k-th value must end both alike. Shared by the reader's test and its fuzz
// target.

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "JsonReader.h"

namespace json_differential {

// Chunks as the dump reader's source gives them: each followed by a NUL.
class TChunks {
 public:
  TChunks(std::string_view text, const std::vector<std::size_t>& cuts) {
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      if (cut <= from || cut >= text.size()) continue;
      FChunks.emplace_back(text.substr(from, cut - from));
      from = cut;
    }
    if (from < text.size()) FChunks.emplace_back(text.substr(from));
  }
  // The JSON reader's source.
  bool Next(const char*& begin, const char*& end) {
    if (FNext == FChunks.size()) return false;
    const std::string& chunk = FChunks[FNext++];
    begin = chunk.c_str();
    end = begin + chunk.size();
    return true;
  }

 private:
  std::vector<std::string> FChunks;
  std::size_t FNext = 0;
};

// The same chunks as a RapidJSON stream, as the dump reader fed RapidJSON.
class TChunkStream {
 public:
  using Ch = char;
  explicit TChunkStream(TChunks& chunks) : FChunks(chunks) { Fill(); }
  Ch Peek() const { return *FAt; }
  Ch Take() {
    const Ch c = *FAt;
    if (FAt != FEnd && ++FAt == FEnd) Fill();
    return c;
  }
  std::size_t Tell() const { return FBefore + static_cast<std::size_t>(FAt - FStart); }
  bool AtEnd() const { return FDone && FAt == FEnd; }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  void Fill() {
    FBefore += static_cast<std::size_t>(FEnd - FStart);
    if (FDone) return;
    if (!FChunks.Next(FStart, FEnd)) {
      FDone = true;
      FStart = FAt = FEnd = FNone;
      return;
    }
    FAt = FStart;
  }
  TChunks& FChunks;
  char FNone[1] = {'\0'};
  const char* FStart = FNone;
  const char* FAt = FNone;
  const char* FEnd = FNone;
  std::size_t FBefore = 0;
  bool FDone = false;
};

// Writes down every value; refuses the `stopAt`-th (from 0), if any.
class TRecorder {
 public:
  explicit TRecorder(long stopAt) : FStopAt(stopAt) {}
  bool Null() { return Note("null"); }
  bool Bool(bool b) { return Note(b ? "true" : "false"); }
  bool Int(int i) { return Note("int " + std::to_string(i)); }
  bool Int64(std::int64_t i) { return Note("int " + std::to_string(i)); }
  bool Uint(unsigned u) { return Note("uint " + std::to_string(u)); }
  bool Uint64(std::uint64_t u) { return Note("uint " + std::to_string(u)); }
  bool Double(double) { return Note("double"); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Note("raw"); }
  bool String(const char* s, std::size_t n, bool) { return Note("string " + std::string(s, n)); }
  bool Key(const char* s, std::size_t n, bool) { return Note("key " + std::string(s, n)); }
  bool StartObject() { return Note("{"); }
  bool EndObject(std::size_t n) { return Note("} " + std::to_string(n)); }
  bool StartArray() { return Note("["); }
  bool EndArray(std::size_t n) { return Note("] " + std::to_string(n)); }
  const std::vector<std::string>& Notes() const { return FNotes; }
  long Count() const { return static_cast<long>(FNotes.size()); }

 private:
  bool Note(std::string note) {
    FNotes.push_back(std::move(note));
    return static_cast<long>(FNotes.size()) - 1 != FStopAt;
  }
  long FStopAt;
  std::vector<std::string> FNotes;
};

// What a read gave, in words that compare.
struct TOutcome {
  std::vector<std::string> notes;
  std::string error;  // empty when the read succeeded
  std::uint64_t errorOffset = 0;
  std::uint64_t stoppedAt = 0;  // where the stream was left
  bool atEnd = false;
  char next = 0;
  bool operator==(const TOutcome&) const = default;
};

inline std::string RapidJsonErrorText(rapidjson::ParseErrorCode code) {
  std::string text = rapidjson::GetParseError_En(code);
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

inline TOutcome WithRapidJson(std::string_view text, const std::vector<std::size_t>& cuts,
                              long stopAt) {
  TChunks chunks(text, cuts);
  TChunkStream stream(chunks);
  TRecorder recorder(stopAt);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, recorder);
  TOutcome outcome;
  outcome.notes = recorder.Notes();
  if (!result) {
    outcome.error = RapidJsonErrorText(result.Code());
    outcome.errorOffset = result.Offset();
  }
  outcome.stoppedAt = stream.Tell();
  outcome.atEnd = stream.AtEnd();
  outcome.next = stream.Peek();
  return outcome;
}

inline TOutcome WithOurs(std::string_view text, const std::vector<std::size_t>& cuts, long stopAt) {
  TChunks chunks(text, cuts);
  TRecorder recorder(stopAt);
  TJsonReader<TChunks, TRecorder> reader(chunks, recorder);
  TOutcome outcome;
  if (!reader.Parse()) {
    outcome.error = JsonErrorText(reader.Error());
    outcome.errorOffset = reader.ErrorOffset();
  }
  outcome.notes = recorder.Notes();
  outcome.stoppedAt = reader.Tell();
  outcome.atEnd = reader.AtEnd();
  outcome.next = reader.Peek();
  return outcome;
}

// Both readers on `text` cut at `cuts`, with no stop and with a stop at each value up to
// `stops` of them; the first pair that differs, or none.
struct TDifference {
  long stopAt = -1;
  TOutcome theirs, ours;
};
inline bool FindDifference(std::string_view text, const std::vector<std::size_t>& cuts, long stops,
                           TDifference& difference) {
  TOutcome theirs = WithRapidJson(text, cuts, -1);
  TOutcome ours = WithOurs(text, cuts, -1);
  const auto values = static_cast<long>(theirs.notes.size());
  if (!(theirs == ours)) {
    difference = {-1, std::move(theirs), std::move(ours)};
    return true;
  }
  for (long k = 0; k < values && k < stops; ++k) {
    theirs = WithRapidJson(text, cuts, k);
    ours = WithOurs(text, cuts, k);
    if (!(theirs == ours)) {
      difference = {k, std::move(theirs), std::move(ours)};
      return true;
    }
  }
  return false;
}

}  // namespace json_differential
