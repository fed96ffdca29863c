/*
 * Decompresses a dump pulled through a read callback, and compresses one pushed in parts into a
 * sink. TDumpSource::Read settles the kind once from the first bytes, then serves each call
 * through Inflate, Decompress or a plain copy, which share the input buffer that Fill tops up. A
 * failure sticks: once FError or FReason is set, further reads return -1. TCompressor::Write runs
 * the library until the part is taken in and passes on what comes out; for gzip and zstd the last
 * call must set `finish`, or the stream stays incomplete.
 */
#include "Compression.h"

#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kInputSize = 128 * 1024;
constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};
// 128 MiB, libzstd's own default limit: what `zstd -19` writes, not what --long=31 may.
constexpr int kZstdWindowLogMax = 27;

bool StartsWith(const char* bytes, std::size_t n, const unsigned char* magic, std::size_t m) {
  return n >= m && std::memcmp(bytes, magic, m) == 0;
}
// The bytes so far could still begin `magic`.
bool MayStart(const char* bytes, std::size_t n, const unsigned char* magic, std::size_t m) {
  // With nothing read yet n is 0 and the comparison holds, which makes Read fetch its first input.
  return n < m && std::memcmp(bytes, magic, n) == 0;
}

}  // namespace

TCompression CompressionForName(std::string_view name) {
  // The case of the letters counts: "a.json.gz" gives Gzip, "A.GZ" gives None.
  if (name.ends_with(".gz")) return TCompression::Gzip;
  if (name.ends_with(".zst")) return TCompression::Zstd;
  return TCompression::None;
}

std::optional<TCompression> ParseCompression(std::string_view text) {
  if (text == "gz") return TCompression::Gzip;
  if (text == "zst") return TCompression::Zstd;
  return std::nullopt;
}

// ---- Reading ----

struct TDumpSource::TState {
  z_stream zlib{};
  // inflateEnd may only follow an inflateInit2 that succeeded.
  bool zlibStarted = false;
  bool memberEnded = false;  // gzip: the last member read is complete
  ZSTD_DStream* zstd = nullptr;
  bool frameEnded = false;  // zstd: the last frame read is complete
  ~TState() {
    if (zlibStarted) inflateEnd(&zlib);
    ZSTD_freeDStream(zstd);
  }
};

TDumpSource::TDumpSource(TRawRead rawRead)
    : FRawRead(std::move(rawRead)), FInput(new char[kInputSize]) {}

TDumpSource::~TDumpSource() = default;

bool TDumpSource::Fill() {
  if (FRawEnd || FError != 0) return false;
  // The buffer restarts at its front only when it is used up; unread bytes are not moved, so new
  // input goes behind them.
  if (FInputPos == FInputEnd) FInputPos = FInputEnd = 0;
  // A full buffer still holds unread bytes here, so there is input although nothing was read.
  if (FInputEnd == kInputSize) return true;
  const ssize_t n = FRawRead(FInput.get() + FInputEnd, kInputSize - FInputEnd);
  if (n < 0) {
    // FError 0 stands for no failure, so a failed read that left errno at 0 becomes EIO.
    FError = errno != 0 ? errno : EIO;
    return false;
  }
  if (n == 0) {
    FRawEnd = true;
    return false;
  }
  FInputEnd += static_cast<std::size_t>(n);
  return true;
}

ssize_t TDumpSource::Fail(std::string reason) {
  if (FReason.empty()) FReason = std::move(reason);
  return -1;
}

ssize_t TDumpSource::Read(char* out, std::size_t n) {
  if (FError != 0 || !FReason.empty()) return -1;
  // A request for no bytes also returns 0, so 0 tells of the end only when n is above 0.
  if (n == 0) return 0;
  if (!FKnown) {
    // Enough bytes to tell the magic from the start of a plain dump.
    for (;;) {
      const char* at = FInput.get() + FInputPos;
      const std::size_t have = FInputEnd - FInputPos;
      if (!MayStart(at, have, kGzipMagic, sizeof kGzipMagic) &&
          !MayStart(at, have, kZstdMagic, sizeof kZstdMagic))
        break;
      // At the end of the input the bytes at hand decide: a lone 0x1f is one byte short of the
      // gzip magic and is passed on as plain.
      if (!Fill()) break;
    }
    if (FError != 0) return -1;
    FKnown = true;
    // FInputPos has not moved, so the decompressor, or the plain copy, still gets the bytes looked
    // at here.
    const char* at = FInput.get() + FInputPos;
    const std::size_t have = FInputEnd - FInputPos;
    if (StartsWith(at, have, kGzipMagic, sizeof kGzipMagic)) {
      FKind = TCompression::Gzip;
      FState = std::make_unique<TState>();
      // 15 is the largest window; the added 16 makes zlib expect a gzip header and trailer.
      if (inflateInit2(&FState->zlib, 15 + 16) != Z_OK) return Fail("gzip: cannot start");
      FState->zlibStarted = true;
    } else if (StartsWith(at, have, kZstdMagic, sizeof kZstdMagic)) {
      FKind = TCompression::Zstd;
      FState = std::make_unique<TState>();
      FState->zstd = ZSTD_createDStream();
      if (!FState->zstd || ZSTD_isError(ZSTD_DCtx_setParameter(FState->zstd, ZSTD_d_windowLogMax,
                                                               kZstdWindowLogMax)))
        return Fail("zstd: cannot start");
    }
  }
  switch (FKind) {
    case TCompression::Gzip:
      return Inflate(out, n);
    case TCompression::Zstd:
      return Decompress(out, n);
    case TCompression::None:
      break;
  }
  // Plain input first hands out what the check of the magic had buffered, then reads straight into
  // the caller's buffer.
  if (FInputPos < FInputEnd) {
    const std::size_t k = std::min(n, FInputEnd - FInputPos);
    std::memcpy(out, FInput.get() + FInputPos, k);
    FInputPos += k;
    return static_cast<ssize_t>(k);
  }
  if (FRawEnd) return 0;
  const ssize_t k = FRawRead(out, n);
  if (k < 0) FError = errno != 0 ? errno : EIO;
  if (k == 0) FRawEnd = true;
  return k;
}

ssize_t TDumpSource::Inflate(char* out, std::size_t n) {
  z_stream& z = FState->zlib;
  for (;;) {
    if (FState->memberEnded) {
      // gzip allows members one after another; their texts join.
      if (FInputPos == FInputEnd && !Fill()) return FError != 0 ? -1 : 0;
      if (inflateReset(&z) != Z_OK) return Fail("gzip: cannot start");
      FState->memberEnded = false;
    }
    // The pointers are set anew in each round, as Fill may have restarted the buffer and `out`
    // differs between calls.
    z.next_in = reinterpret_cast<Bytef*>(FInput.get() + FInputPos);
    z.avail_in = static_cast<uInt>(FInputEnd - FInputPos);
    z.next_out = reinterpret_cast<Bytef*>(out);
    // avail_out is narrower than size_t, so a huge n is capped rather than cut off; the caller
    // just gets fewer bytes.
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    const uInt room = z.avail_out;
    const int status = inflate(&z, Z_NO_FLUSH);
    // avail_in is what zlib left over: with FInputEnd 100 and 30 left, reading goes on at 70.
    FInputPos = FInputEnd - z.avail_in;
    const std::size_t produced = room - z.avail_out;
    if (status == Z_STREAM_END) {
      FState->memberEnded = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      return Fail(std::string("gzip: ") + (z.msg ? z.msg : "corrupt data"));
    }
    // Output goes out before the end is looked at, so a truncated stream first yields its text and
    // fails on a later call.
    if (produced > 0) return static_cast<ssize_t>(produced);
    if (!FState->memberEnded && FInputPos == FInputEnd && !Fill()) {
      if (FError != 0) return -1;
      return Fail("truncated: the compressed stream ends early");
    }
  }
}

ssize_t TDumpSource::Decompress(char* out, std::size_t n) {
  for (;;) {
    ZSTD_inBuffer in{FInput.get() + FInputPos, FInputEnd - FInputPos, 0};
    ZSTD_outBuffer o{out, n, 0};
    // The library is called before any Fill, as it may still hold output of input it has taken. It
    // returns 0 when a frame is complete and flushed, and begins a following frame by itself, so
    // no reset is needed as for gzip.
    const std::size_t status = ZSTD_decompressStream(FState->zstd, &o, &in);
    FInputPos += in.pos;
    if (ZSTD_isError(status)) return Fail(std::string("zstd: ") + ZSTD_getErrorName(status));
    // A call that took and gave nothing tells nothing of the frame.
    if (in.pos > 0 || o.pos > 0) FState->frameEnded = status == 0;
    if (o.pos > 0) return static_cast<ssize_t>(o.pos);
    if (FInputPos == FInputEnd && !Fill()) {
      if (FError != 0) return -1;
      if (FState->frameEnded) return 0;
      return Fail("truncated: the compressed stream ends early");
    }
  }
}

// ---- Writing ----

struct TCompressor::TState {
  TCompression kind;
  z_stream zlib{};
  bool zlibStarted = false;
  ZSTD_CCtx* zstd = nullptr;
  std::unique_ptr<char[]> out{new char[kInputSize]};
  ~TState() {
    if (zlibStarted) deflateEnd(&zlib);
    ZSTD_freeCCtx(zstd);
  }
};

TCompressor::TCompressor(TCompression kind, TSink sink)
    : FState(std::make_unique<TState>()), FSink(std::move(sink)) {
  FState->kind = kind;
  // A setup that fails is not reported here; it shows as false from Write.
  if (kind == TCompression::Gzip) {
    FState->zlibStarted =
        deflateInit2(&FState->zlib, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  } else if (kind == TCompression::Zstd) {
    FState->zstd = ZSTD_createCCtx();
  }
}

TCompressor::~TCompressor() = default;

bool TCompressor::Write(std::string_view bytes, bool finish) {
  TState& s = *FState;
  char* const out = s.out.get();
  // Plain bytes need no ending, so `finish` changes nothing and the sink is not called for an
  // empty part.
  if (s.kind == TCompression::None) return bytes.empty() || FSink(bytes);
  if (s.kind == TCompression::Gzip) {
    if (!s.zlibStarted) return false;
    s.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    // avail_in is a uInt, so the size of one part must fit in it.
    s.zlib.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      s.zlib.next_out = reinterpret_cast<Bytef*>(out);
      s.zlib.avail_out = static_cast<uInt>(kInputSize);
      const int status = deflate(&s.zlib, finish ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) return false;
      const std::size_t produced = kInputSize - s.zlib.avail_out;
      if (produced > 0 && !FSink(std::string_view(out, produced))) return false;
      // Without `finish`, room left in the buffer shows that zlib has no more output ready; a
      // buffer filled to the brim needs another round. With it, only Z_STREAM_END shows that the
      // trailer is out.
      if (finish ? status == Z_STREAM_END : s.zlib.avail_in == 0 && s.zlib.avail_out != 0)
        return true;
    }
  }
  if (!s.zstd) return false;
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  for (;;) {
    ZSTD_outBuffer o{out, kInputSize, 0};
    const std::size_t left =
        ZSTD_compressStream2(s.zstd, &o, &in, finish ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) return false;
    if (o.pos > 0 && !FSink(std::string_view(out, o.pos))) return false;
    // When ending, `left` counts the bytes still to be flushed. Otherwise taking all input is
    // enough: what the library keeps back comes out in a later call.
    if (finish ? left == 0 : in.pos == in.size) return true;
  }
}
