#pragma once

#include <stdexcept>

// Raised when the verb's command cannot be written; its text is shown to the user.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers the folder context-menu verb "Davir Eda Rodoz" with the file managers
// whose per-user menu folders exist, naming the running program. Throws
// ERegistryException ("Failed to set data for ''") when writing a verb file fails.
void RegisterFolderVerb();
