// The profile information an engine reports about itself, as its registration fills it:
// the header of the engine's profile with the display name of the profile type, and the
// resolution of the engine's creation.
#pragma once

#include "KzQuorEngineRecords.h"

// The display name written into the profile information for a profile type; "Unknown" for
// a type without a name.
const WCHAR* KzqGetProfileInformationName(ULONG profileType);

// Writes a NUL-terminated name into the header's name field, cut to the field and always
// terminated, the rest of the field cleared.
void KzqSetProfileName(SKzHardwareProfileHeader* header, const WCHAR* name);

// Fills the whole record from the creation record: sizes 556 and 524, profile type, board
// index, display name, the seven resolution fields.
void KzqFillHardwareProfileInformation(const SKzQuorEngineCreationDescription& description,
                                       SKzHardwareProfileInformation* information);
