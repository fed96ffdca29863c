// shell_verb_helper DATA_HOME PROGRAM: registers the verb, prints the error if one is
// raised and exits 3 then.
#include <cstdio>

#include "ShellVerb.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  try {
    RegisterFolderVerb(argv[1], argv[2]);
  } catch (const ERegistryException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  return 0;
}
