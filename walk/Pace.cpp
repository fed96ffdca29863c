/*
 * Runs the message pump and restarts the interval Entry() measures.
 */
#include "Pace.h"

#include <time.h>

#include "MessagePump.h"

std::chrono::nanoseconds TPace::Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void TPace::Pump() {
  if (FPump) ProcessMessages();
  // Read after pumping, so time spent handling messages is not counted.
  FLastPump = Now();
  FSincePump = 0;
}
