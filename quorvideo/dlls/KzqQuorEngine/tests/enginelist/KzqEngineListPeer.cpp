// The other process of the engine-list tests: registers one engine, tells the test through
// the event "<name>-registered", then waits for "<name>-exit" and unregisters. The test
// may kill it instead. Exit code 0 when every step succeeded.
//   kzq_engine_list_peer <name> <profile type> <board index>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include <KzqRecordBuilders.h>

#include "enginelist/KzqEngineListManager.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string name = argv[1];
    HANDLE registered = CreateEventA(nullptr, TRUE, FALSE, (name + "-registered").c_str());
    HANDLE exitEvent = CreateEventA(nullptr, TRUE, FALSE, (name + "-exit").c_str());
    if (!registered || !exitEvent)
        return 3;

    const SKzQuorEngineCreationDescription description =
        KzqEngineCreationDescription(static_cast<ULONG>(std::strtoul(argv[2], nullptr, 10)),
                                     static_cast<ULONG>(std::strtoul(argv[3], nullptr, 10)));

    int code = 0;
    {
        TKzSmartPtr<CKzqEngineListManager> manager = CKzqEngineListManager::GetInstance();
        if (!manager)
            return 4;
        SKzHardwareProfileInformation information{};
        ULONG engineId = 0;
        const HRESULT hr = manager->RegisterEngine(&description, &information, &engineId);
        if (hr != S_OK)
            return 5;
        SetEvent(registered);
        if (WaitForSingleObject(exitEvent, 60000) != WAIT_OBJECT_0)
            code = 6;
        manager->UnregisterEngine(description.ulProfileType, description.ulBoardIndex, engineId);
    }
    CloseHandle(registered);
    CloseHandle(exitEvent);
    return code;
}
