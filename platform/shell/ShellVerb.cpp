#include "ShellVerb.h"

void RegisterFolderVerb() {}
