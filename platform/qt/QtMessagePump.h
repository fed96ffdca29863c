#pragma once

// The Qt binding of the message pump: the scan's ProcessMessages() dispatches pending
// Qt events. A scan pumps once per folder; on a tree of tiny folders that is far more
// often than anyone can see or type, so a pump that follows the previous one within
// `minIntervalMs` returns at once. Ten milliseconds keeps input answered within a frame.
void InstallQtMessagePump(int minIntervalMs = 10);
