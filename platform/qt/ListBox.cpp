#include "ListBox.h"
