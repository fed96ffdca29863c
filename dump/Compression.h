#pragma once

// gzip and zstd streams of dumps, through Debian's zlib and libzstd. Qt-free.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

enum class TCompression : std::uint8_t { None, Gzip, Zstd };

// The compression that a file name's last extension asks for: ".gz" gzip, ".zst" zstd.
TCompression CompressionForName(std::string_view name);
// "gz" and "zst" as the command line names them; nullopt for anything else.
std::optional<TCompression> ParseCompression(std::string_view text);

// The bytes of a dump as they come, plain or decompressed: the kind is told by the magic
// bytes at the start, never by a name. The decompressor's memory is bounded (zstd frames
// that ask for a window above 128 MiB are refused).
class TDumpSource {
 public:
  // Reads up to n raw bytes; 0 at the end, -1 with errno set on failure.
  using TRawRead = std::function<ssize_t(char* buffer, std::size_t n)>;
  explicit TDumpSource(TRawRead rawRead);
  ~TDumpSource();
  TDumpSource(const TDumpSource&) = delete;
  TDumpSource& operator=(const TDumpSource&) = delete;

  // Up to `n` bytes of the dump; 0 at its end; -1 when reading or decompressing failed:
  // then Error() is the errno of a read, or 0 and Reason() says what is wrong.
  ssize_t Read(char* out, std::size_t n);
  int Error() const { return FError; }
  const std::string& Reason() const { return FReason; }
  TCompression Kind() const { return FKind; }

 private:
  bool Fill();  // more raw input; false at its end or on failure
  ssize_t Fail(std::string reason);
  ssize_t Inflate(char* out, std::size_t n);
  ssize_t Decompress(char* out, std::size_t n);

  struct TState;
  TRawRead FRawRead;
  std::unique_ptr<char[]> FInput;
  std::size_t FInputPos = 0, FInputEnd = 0;
  bool FRawEnd = false;
  bool FKnown = false;
  TCompression FKind = TCompression::None;
  std::unique_ptr<TState> FState;
  int FError = 0;
  std::string FReason;
};

// Compresses a stream handed over in parts, into a sink that writes it on.
class TCompressor {
 public:
  // The sink writes the bytes on; false stops the compression.
  using TSink = std::function<bool(std::string_view bytes)>;
  TCompressor(TCompression kind, TSink sink);
  ~TCompressor();
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;

  // Compresses `bytes`; with `finish`, ends the stream after them. False when the sink
  // failed or the library gave up (a bug or no memory).
  bool Write(std::string_view bytes, bool finish);

 private:
  struct TState;
  std::unique_ptr<TState> FState;
  TSink FSink;
};
