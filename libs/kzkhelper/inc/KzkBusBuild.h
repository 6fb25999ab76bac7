// The build of the bus driver that carries this copy of the framework. The external box
// bus, the audio bus and the video bus are built from the same framework sources; the few
// places where they differ ask for the build here. A driver sets it once, in its driver
// class's allocation, before it creates any device; every driver module keeps its own.
#pragma once

#include <wdm.h>

enum EKzkBusBuild : ULONG {
    keKzkBusBuildAV = 0,     // the external box bus, and every driver that sets nothing
    keKzkBusBuildAudio = 1,  // a peer's query ignores the instance
    keKzkBusBuildVideo = 2,  // fixed names, sizes and source count of the video bus
};

inline volatile LONG& KzkBusBuildStorage()
{
    static volatile LONG build = keKzkBusBuildAV;
    return build;
}

inline void KzkSetBusBuild(EKzkBusBuild build)
{
    InterlockedExchange(&KzkBusBuildStorage(), static_cast<LONG>(build));
}

inline EKzkBusBuild KzkGetBusBuild()
{
    return static_cast<EKzkBusBuild>(KzkBusBuildStorage());
}
