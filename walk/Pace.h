#pragma once

// What every reader of a tree does at the same pace, the walk and the dump reader alike:
// the progress text ("Scanning " or "Importing " and the innermost folder's path), shown
// once per folder, and the message pump, run once per folder and every 20 ms or so within
// a large one.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

using TScanProgressProc = void (*)(const std::string& text);

class TPace {
 public:
  // `verb` begins every progress text; `progress` may be null. Without `pump` (a reader
  // on a thread that may not pump) nothing is pumped.
  TPace(std::string_view verb, TScanProgressProc progress, bool pump = true)
      : FVerb(verb), FProgress(progress), FPump(pump) {}

  // The top folder's path (ending in "/"), then a sub-folder's name on the way down: the
  // length to go back up to.
  void Top(std::string_view path) { FText.assign(FVerb).append(path); }
  std::size_t Down(std::string_view name) {
    const std::size_t length = FText.size();
    FText.append(name).push_back('/');
    return length;
  }
  void Up(std::size_t length) { FText.resize(length); }
  std::size_t Length() const { return FText.size(); }
  // The innermost folder's path, as the text holds it (valid until the next call).
  std::string_view Path() const { return std::string_view(FText).substr(FVerb.size()); }

  // A folder's entries come next: says so, and pumps.
  void Announce() {
    if (FProgress) {
      const std::size_t end = FText.size();
      FText += "...";
      FProgress(FText);
      FText.resize(end);
    }
    Pump();
  }
  // One more entry: now and then a look at the clock, and a pump when it is time.
  void Entry() {
    if (++FSincePump >= kPumpCheck) {
      FSincePump = 0;
      if (Now() - FLastPump >= kPumpEvery) Pump();
    }
  }
  void Pump();

 private:
  static constexpr int kPumpCheck = 256;  // entries between looks at the clock
  static constexpr std::chrono::milliseconds kPumpEvery{20};
  // The clock as of the kernel's last tick (a few ms at most behind): read once a folder,
  // where the precise one costs several times as much, and precise enough for 20 ms.
  static std::chrono::nanoseconds Now();

  const std::string FVerb;
  const TScanProgressProc FProgress;
  const bool FPump;
  std::string FText;
  std::chrono::nanoseconds FLastPump{};
  int FSincePump = 0;
};
