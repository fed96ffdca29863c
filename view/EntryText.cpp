#include "EntryText.h"

#include <cstdint>

namespace {

const char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char c, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : kHex;
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 15]);
}

// The length of the valid UTF-8 sequence at text[i], 0 when there is none: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

const char* DisplayName(TSpaceDisplay display) {
  switch (display) {
    case sdNominal:
      return "nominal";
    case sdAllocated:
      return "allocated";
    case sdSlack:
      return "slack";
  }
  return "";
}

const char* UnitName(TSizeUnits units) {
  switch (units) {
    case suBytes:
      return "bytes";
    case suKB:
      return "KB";
    case suMB:
      return "MB";
  }
  return "";
}

std::string Counted(TSize n, const char* one, const char* many, const std::string& separator) {
  return FormatWithThousands(n, separator) + " " + (n == 1 ? one : many);
}

// The entry's name: its line without the sub-folder marker.
std::string_view NameOf(const TDirectoryData& entry) {
  std::string_view line = EntryLine(entry);
  if (entry.SubList() && line.starts_with('/')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::string EscapedText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = Utf8Length(bytes, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (n == 0 || c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHexByte(out, c, false);
      i += 1;
      continue;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    i += 1;
  }
  return out;
}

std::string PercentText(TSize part, TSize total) {
  if (total <= 0) return "0.0%";
  const __int128 scaled = static_cast<__int128>(part) * 1000;
  const __int128 magnitude = scaled < 0 ? -scaled : scaled;
  const __int128 tenths = (magnitude * 2 + total) / (static_cast<__int128>(total) * 2);
  const long long whole = static_cast<long long>(tenths / 10);
  const int decimal = static_cast<int>(tenths % 10);
  std::string out = (scaled < 0 && tenths != 0) ? "-" : "";
  out += std::to_string(whole) + "." + std::to_string(decimal) + "%";
  return out;
}

std::string EntryTip(const TDirectoryData& entry, const TDirectoryList& list, TSpaceDisplay display,
                     const std::string& separator) {
  const TSize value = EntryValue(entry, display);
  std::string tip = EscapedText(EntryLine(entry));
  tip += "\n" + FormatWithThousands(value, separator) + " bytes (" + DisplayName(display) + ")";
  tip += "\n" + PercentText(value, ListTotal(list, display)) + " of the folder";
  return tip;
}

std::string TrashQuestion(const TDirectoryData& entry, TSpaceDisplay display, TSizeUnits units,
                          const std::string& separator) {
  const std::string name = EscapedText(NameOf(entry));
  const std::string size = FormatSizeNumber(EntryValue(entry, display), units) + " " +
                           UnitName(units) + " " + DisplayName(display);
  if (const TDirectoryList* sub = entry.SubList()) {
    return "Move the folder \"" + name + "\" to the trash?\n\nIt holds " + size + " in " +
           Counted(sub->FileCount(), "file", "files", separator) + " and " +
           Counted(sub->DirCount(), "folder", "folders", separator) + ".";
  }
  return "Move the file \"" + name + "\" to the trash?\n\nIt holds " + size + ".";
}

std::string FileUrl(std::string_view path) {
  std::string url = "file://";
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url.push_back(ch);
    } else {
      url.push_back('%');
      AppendHexByte(url, c, true);
    }
  }
  return url;
}
