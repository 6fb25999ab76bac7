// An event log shared by the test programs and the test server modules they load: the
// servers record their static initialisation, entry-point calls and teardown here, so a
// test can see what happened inside a module even after it has been unloaded.
#pragma once

#include <string>
#include <vector>

void KzTestProbeRecord(const char* event);
void KzTestProbeClear();
std::vector<std::string> KzTestProbeEvents();
int KzTestProbeCount(const std::string& event);
