/*
 * Routes the message pump into Qt's event loop, with a throttle whose state is shared by the whole
 * process.
 */
#include "QtMessagePump.h"

#include <QCoreApplication>
#include <ctime>

#include "MessagePump.h"

namespace {

std::int64_t gMinIntervalNs = 0;
std::int64_t gLastPumpNs = 0;
bool gPumpedOnce = false;

std::int64_t NowNs() {
  // The coarse clock costs a few nanoseconds; a tick (1-4 ms) is fine enough here.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void QtPump() {
  if (gMinIntervalNs > 0) {
    const std::int64_t now = NowNs();
    if (gPumpedOnce && now - gLastPumpNs < gMinIntervalNs) return;
    gPumpedOnce = true;
    // Stamped before dispatching, so a handler that pumps again within the interval returns early
    // instead of nesting.
    gLastPumpNs = now;
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

void InstallQtMessagePump(int minIntervalMs) {
  gMinIntervalNs = std::int64_t{minIntervalMs > 0 ? minIntervalMs : 0} * 1000000;
  // Lets the first pump after installing through, whatever gLastPumpNs still holds.
  gPumpedOnce = false;
  SetMessagePump(QtPump);
}
