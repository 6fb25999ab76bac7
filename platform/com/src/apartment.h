// Apartment bookkeeping: which apartment each thread has joined, and how many threads
// of the process are in one.
#pragma once

#include "kzwin/types.h"

namespace kzcom {

enum class Apartment { None, SingleThreaded, MultiThreaded };

// Joins the calling thread to the apartment that the COINIT flags name: S_OK the first
// time, S_FALSE on a repeat with the same model, RPC_E_CHANGED_MODE for another model,
// E_INVALIDARG for unknown flags.
HRESULT EnterApartment(DWORD coInit);

// Undoes one successful EnterApartment of the calling thread. Returns true when the
// thread thereby left the last apartment of the process.
bool LeaveApartment();

// The calling thread's apartment: the one it joined, else the multithreaded apartment
// when any thread of the process is in it (as on Windows), else none.
Apartment CurrentApartment();

} // namespace kzcom
