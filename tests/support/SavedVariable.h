#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// An environment variable put back as it was when the test is done with it.
class TSavedVariable {
 public:
  explicit TSavedVariable(const char* name) : FName(name) {
    if (const char* value = std::getenv(name)) FValue = value;
  }
  ~TSavedVariable() { FValue ? setenv(FName, FValue->c_str(), 1) : unsetenv(FName); }
  TSavedVariable(const TSavedVariable&) = delete;
  TSavedVariable& operator=(const TSavedVariable&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FValue;
};
