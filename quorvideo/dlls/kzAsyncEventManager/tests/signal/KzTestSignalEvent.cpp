// Sets a named event from a process of its own, as a kernel driver or another program
// would: kzasynceventmanager_test_signal NAME. Exit code 0 when the event was opened and
// set, 2 when it could not be opened, 3 when it could not be set, 1 for a wrong call.
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (!event)
        return 2;
    const BOOL set = SetEvent(event);
    CloseHandle(event);
    return set ? 0 : 3;
}
