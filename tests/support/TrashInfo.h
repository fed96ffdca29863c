#pragma once

// An info file of the trash as the desktop reads it: through GLib's key-file reader, the
// path unescaped as a URI's.

#include <glib.h>

#include <string>

struct TTrashInfo {
  bool Read = false;  // a key file with both keys
  std::string Path;   // unescaped
  std::string Date;
};

inline TTrashInfo ReadTrashInfo(const std::string& file) {
  TTrashInfo info;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* path = g_key_file_get_string(keys, "Trash Info", "Path", nullptr);
    gchar* date = g_key_file_get_string(keys, "Trash Info", "DeletionDate", nullptr);
    gchar* raw = path ? g_uri_unescape_string(path, nullptr) : nullptr;
    if (raw && date) {
      info.Read = true;
      info.Path = raw;
      info.Date = date;
    }
    g_free(raw);
    g_free(path);
    g_free(date);
  }
  g_key_file_free(keys);
  return info;
}

// The form the freedesktop.org Trash standard gives DeletionDate: YYYY-MM-DDThh:mm:ss.
inline bool IsDeletionDate(const std::string& date) {
  if (date.size() != 19) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0' ? !g_ascii_isdigit(date[i]) : date[i] != want) return false;
  }
  return true;
}
