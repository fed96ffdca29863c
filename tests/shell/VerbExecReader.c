/* verb_exec_reader FILE dolphin|nemo FOLDER: reads a verb's entry with GLib's own key-file
 * reader, puts FOLDER in for the field code as that file manager does, splits the line
 * with GLib's shell parser and prints the arguments, each ended by a NUL byte. Exits 3
 * (with the reason on standard error) when any step fails. */
#include <glib.h>
#include <stdio.h>
#include <string.h>

static int Fail(const char* what, GError* error) {
  fprintf(stderr, "%s: %s\n", what, error ? error->message : "failed");
  if (error) g_error_free(error);
  return 3;
}

/* The desktop-entry launcher (GLib's and KDE's): "%%" is a percent sign, "%f" the
 * folder quoted for the shell parser; any other field code is an error. */
static gboolean ExpandDolphin(const char* exec, const char* folder, GString* out) {
  for (const char* p = exec; *p; ++p) {
    if (*p != '%') {
      g_string_append_c(out, *p);
    } else if (p[1] == '%') {
      g_string_append_c(out, '%');
      ++p;
    } else if (p[1] == 'f') {
      char* quoted = g_shell_quote(folder);
      g_string_append(out, quoted);
      g_free(quoted);
      ++p;
    } else {
      return FALSE;
    }
  }
  return TRUE;
}

/* Nemo: only the first "%" of the line is looked at, and "%F" there becomes the folder,
 * in double quotes when the entry says Quote=double, with the characters special inside
 * them escaped; the search goes on after what was put in. */
static gboolean ExpandNemo(const char* exec, const char* folder, gboolean quote, GString* out) {
  const char* p = exec;
  const char* percent;
  while ((percent = strchr(p, '%')) != NULL && percent[1] == 'F') {
    g_string_append_len(out, p, percent - p);
    if (quote) g_string_append_c(out, '"');
    for (const char* f = folder; *f; ++f) {
      if (quote && strchr("\"\\$`", *f)) g_string_append_c(out, '\\');
      g_string_append_c(out, *f);
    }
    if (quote) g_string_append_c(out, '"');
    p = percent + 2;
  }
  g_string_append(out, p);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const gboolean nemo = strcmp(argv[2], "nemo") == 0;
  const char* group = nemo ? "Nemo Action" : "Desktop Action DavirEdaRodoz";
  GError* error = NULL;
  GKeyFile* file = g_key_file_new();
  if (!g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, &error)) {
    return Fail("load", error);
  }
  char* exec = g_key_file_get_string(file, group, "Exec", &error);
  if (!exec) return Fail("Exec", error);
  char* quote = nemo ? g_key_file_get_string(file, group, "Quote", NULL) : NULL;
  GString* line = g_string_new(NULL);
  const gboolean expanded = nemo ? ExpandNemo(exec, argv[3], g_strcmp0(quote, "double") == 0, line)
                                 : ExpandDolphin(exec, argv[3], line);
  if (!expanded) return Fail("field code", NULL);
  int count = 0;
  char** args = NULL;
  if (!g_shell_parse_argv(line->str, &count, &args, &error)) return Fail("parse", error);
  for (int i = 0; i < count; ++i) fwrite(args[i], 1, strlen(args[i]) + 1, stdout);
  g_strfreev(args);
  g_string_free(line, TRUE);
  g_free(quote);
  g_free(exec);
  g_key_file_free(file);
  return 0;
}
