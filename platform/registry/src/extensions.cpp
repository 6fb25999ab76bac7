// The project's own registry calls: the machine write switch and batches.
#include "session.h"
#include "winreg.h"

void WINAPI KzRegDenyMachineWrites(BOOL deny) { kzreg::SetMachineWritesDenied(deny != FALSE); }

LONG WINAPI KzRegBeginTransaction() { return kzreg::Session::BeginBatch(); }

LONG WINAPI KzRegEndTransaction(BOOL commit) { return kzreg::Session::EndBatch(commit != FALSE); }
