// The other process of the serializer tests, with a processor serializer of its own:
//   hold <holding event> <release event>   runs one operation that signals the first event
//                                          and stays inside until the second is signalled
//   turns <go event> <mapping> <count>     once the go event is signalled, runs count
//                                          operations that take their turns in the mapping
// Exits with 0 when its operations ran, 1 otherwise.
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "KzqProcessorSerializer.h"
#include "KzqSharedTurns.h"
#include "KzqTestOperation.h"

namespace {

constexpr DWORD kWaitMs = 120000;

int Hold(IKzProcessorSerializer* serializer, const char* holdingName, const char* releaseName)
{
    HANDLE holding = OpenEventA(EVENT_ALL_ACCESS, FALSE, holdingName);
    HANDLE release = OpenEventA(EVENT_ALL_ACCESS, FALSE, releaseName);
    if (!holding || !release)
        return 1;
    auto journal = std::make_shared<CKzqTestJournal>();
    CKzqTestOperation* operation = CKzqTestOperation::Make(journal, 0, "holder");
    operation->SetAction([holding, release] {
        SetEvent(holding);
        WaitForSingleObject(release, kWaitMs);
    });
    serializer->CueOperation(operation);
    operation->Release();
    return journal->WaitForCount(1) ? 0 : 1;
}

int Turns(IKzProcessorSerializer* serializer, const char* goName, const char* mappingName, int count)
{
    HANDLE go = OpenEventA(EVENT_ALL_ACCESS, FALSE, goName);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
    if (!go || !mapping)
        return 1;
    auto* turns = static_cast<SKzqSharedTurns*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!turns || WaitForSingleObject(go, kWaitMs) != WAIT_OBJECT_0)
        return 1;
    auto journal = std::make_shared<CKzqTestJournal>();
    for (int i = 0; i < count; ++i) {
        CKzqTestOperation* operation = CKzqTestOperation::Make(journal, i, "turn");
        operation->SetAction([turns] { KzqTakeTurn(turns); });
        serializer->CueOperation(operation);
        operation->Release();
    }
    const bool ran = journal->WaitForCount(count);
    UnmapViewOfFile(turns);
    return ran ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    int result = 1;
    {
        IKzProcessorSerializer* serializer = nullptr;
        if (SUCCEEDED(CKzqProcessorSerializer::Create(0, &serializer))) {
            const std::string mode = argv[1];
            if (mode == "hold")
                result = Hold(serializer, argv[2], argv[3]);
            else if (mode == "turns" && argc >= 5)
                result = Turns(serializer, argv[2], argv[3], std::atoi(argv[4]));
            serializer->Release();
        }
    }
    CoUninitialize();
    return result;
}
