// Callback objects created permanent stay in the emulated kernel's namespace until the
// process ends, as they do until a reboot on a real machine: not a leak of the code
// under test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:ExCreateCallback\n";
}
