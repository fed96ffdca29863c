#include "ShellVerb.h"
