#pragma once

// The message pump as the Qt-free scan sees it: "let the platform dispatch pending
// messages". The program installs its toolkit's pump at start; without one (tools,
// tests) pumping does nothing.
using TMessagePump = void (*)();

void SetMessagePump(TMessagePump pump);
// Dispatches all pending messages through the installed pump, then returns.
void ProcessMessages();
