#pragma once

#include <string>

// Identifier and friendly name (UTF-8) of the default system-sound source and
// of the default microphone. 0 on success; -1 when there is none or either
// string would be empty.
int GetDefaultSpeaker(std::string& id, std::string& name);
int GetDefaultMicrophone(std::string& id, std::string& name);
