#include "Pace.h"

#include "MessagePump.h"

void TPace::Pump() {
  if (FPump) ProcessMessages();
  FLastPump = std::chrono::steady_clock::now();
  FSincePump = 0;
}
