// The export mark of the settings-manager library. The library hides its symbols; the
// classes marked with it are exported, with their type information and virtual tables,
// for the client modules that link the library by import.
#pragma once

#define KZSETTINGSMANAGER_API __attribute__((visibility("default")))
