/*
 * Forwards pumping to one process-wide function pointer; installing null turns it off again.
 */
#include "MessagePump.h"

namespace {
TMessagePump gPump = nullptr;
}

void SetMessagePump(TMessagePump pump) {
  gPump = pump;
}

void ProcessMessages() {
  if (gPump) gPump();
}
